# How the programs kxpost ships are compiled and linked.
#
# Release builds (Release, RelWithDebInfo, MinSizeRel) get the hardening
# flags Debian builds its packages with: checked string and memory functions,
# stack protection, and relocations resolved and made read-only at start-up.
# Debug builds, which the sanitizer and fuzzing presets use, are left as they
# are: _FORTIFY_SOURCE needs an optimizing compiler, and the sanitizers check
# more than it does.
option(KXPOST_HARDEN "Compile release builds with hardening flags" ON)
if(KXPOST_HARDEN)
  set(release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # -U first: some compilers define _FORTIFY_SOURCE themselves.
  add_compile_options("$<${release}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  add_link_options("$<${release}:LINKER:-z,relro,-z,now>")
  unset(release)
endif()

# kxpost_link_runtime(<target>)
#
# Links the C++ runtime into a program, and the C library dynamically. A
# small message is filed in about a millisecond, and loading the shared C++
# runtime (libstdc++, libgcc_s, libm) made that about half as long again;
# linked in, it costs a few percent over a fully static build (docs/
# performance.md). The C library stays shared, so that its security updates
# reach the program.
option(KXPOST_STATIC_CXX "Link the C++ runtime into the programs (-static-libstdc++ -static-libgcc)" ON)
function(kxpost_link_runtime target)
  if(KXPOST_STATIC_CXX)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
