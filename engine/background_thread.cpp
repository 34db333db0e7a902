#include "engine/background_thread.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace tn::engine {

void RunAsBackgroundThread() {
#if defined(__linux__)
  const sched_param batch{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
#endif
}

}  // namespace tn::engine
