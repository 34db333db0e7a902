# Makes the demo package's signing key pair with tn-pack, only when there is none: a
# new key would not sign for the packages and apps that trust the old one (tn-pack keygen
# refuses to replace a key), so rebuilding the tools leaves the key as it is.
#   cmake -DTN_PACK=... -DPRIVATE_KEY=... -DPUBLIC_KEY=... -P make_demo_key.cmake
if(EXISTS "${PRIVATE_KEY}" AND EXISTS "${PUBLIC_KEY}")
  # Newer than tn-pack, so the build does not ask for the key again.
  file(TOUCH_NOCREATE "${PRIVATE_KEY}" "${PUBLIC_KEY}")
  return()
endif()
get_filename_component(key_folder "${PRIVATE_KEY}" DIRECTORY)
file(MAKE_DIRECTORY "${key_folder}")
execute_process(COMMAND "${TN_PACK}" keygen "${PRIVATE_KEY}" "${PUBLIC_KEY}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tn-pack keygen failed (${result})")
endif()
