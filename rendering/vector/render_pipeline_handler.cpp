/*
 * Keeps the current handler pointer and returns it by reference, so callers can read or replace
 * it.
 */
#include "rendering/vector/render_pipeline_handler.h"

#include "engine/process_wide.h"

namespace tn::vector {

IRenderPipelineHandler*& RenderPipelineHandlers::s_CurrentHandler() {
  static engine::ProcessWide<IRenderPipelineHandler*> handler(engine::ResetRank::Rendering);
  return handler.Unguarded();
}

}  // namespace tn::vector
