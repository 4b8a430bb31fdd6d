# The hardening that Debian builds its packages with (dpkg-buildflags with
# hardening=+all): fortified C library calls, stack protection, read-only
# relocations bound at start, for the directories added after this file is
# included (the top-level CMakeLists.txt includes it for what is shipped).
# Position-independent executables are the compiler's default on Debian
# already. Sanitizer builds go without: their runtimes replace the very
# calls that fortification checks.
if(NOT NUV_SANITIZE)
  # Fortification needs the optimiser; a Debug build would only warn.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
                      -fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
