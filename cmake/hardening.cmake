# Optimised builds carry the hardening Debian gives the programs it packages (the flags of
# dpkg-buildflags with hardening=+all): the tool reads whatever the network sends it. The
# Windows build takes what mingw-w64 has of it. Debug, sanitizer and fuzzing builds stay
# without: the sanitizers check more, and fortification needs optimisation.
option(CORVANE_HARDENING "Harden Release and RelWithDebInfo builds" ON)

if(CORVANE_HARDENING AND NOT CORVANE_SANITIZE AND NOT CORVANE_FUZZ)
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    if(WIN32)
        # The stack protector's runtime comes from libssp, linked statically with the rest.
        add_compile_options("$<${optimised}:-fstack-protector-strong>")
        add_link_options("$<${optimised}:-fstack-protector-strong>"
                         "$<${optimised}:LINKER:--dynamicbase,--nxcompat,--high-entropy-va>")
    else()
        include(CheckPIESupported)
        check_pie_supported(LANGUAGES C CXX)
        add_compile_definitions("$<${optimised}:_FORTIFY_SOURCE=2>")
        add_compile_options("$<${optimised}:-fstack-protector-strong>"
                            "$<${optimised}:-fstack-clash-protection>"
                            "$<${optimised}:-fcf-protection>"
                            "$<${optimised}:-Wformat>"
                            "$<${optimised}:-Werror=format-security>")
        add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
    endif()
endif()
