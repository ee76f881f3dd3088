# Gives every Java scenario a fresh folder: "cwd" (its working directory, where its
# log files go) and "machine" (its QEV_PLATFORM_ROOT).
file(REMOVE_RECURSE ${ROOT})
foreach(scenario ${SCENARIOS})
  file(MAKE_DIRECTORY ${ROOT}/${scenario}/cwd ${ROOT}/${scenario}/machine/ProgramData)
endforeach()
