# The kernel objects built with wider instructions must define only symbols of their own
# namespace: anything else (an inline function of a library, say) could be picked by the
# linker for baseline code and fault on a CPU without those instructions.
# Usage: cmake -DNM=nm -DOBJECTS="a.o;b.o" -P CheckKernelObjects.cmake
set(_checked 0)
foreach(_object IN LISTS OBJECTS)
    get_filename_component(_name "${_object}" NAME)
    if(_name MATCHES "kernels_(avx2|avx512)")
        set(_namespace "nam::kernels::${CMAKE_MATCH_1}::")
        execute_process(COMMAND ${NM} -C --defined-only "${_object}" OUTPUT_VARIABLE _symbols
                        RESULT_VARIABLE _result)
        if(NOT _result EQUAL 0)
            message(FATAL_ERROR "${NM} failed on ${_object}")
        endif()
        string(REPLACE "\n" ";" _lines "${_symbols}")
        foreach(_line IN LISTS _lines)
            if(_line MATCHES "^[0-9a-f]+ [TtWwVvu] (.*)$")
                set(_symbol "${CMAKE_MATCH_1}")
                # Demangled template functions start with their return type.
                if(NOT _symbol MATCHES "^([A-Za-z_0-9:<>*&]+ )?${_namespace}")
                    message(FATAL_ERROR "${_name} defines ${_symbol}, outside ${_namespace}")
                endif()
            endif()
        endforeach()
        math(EXPR _checked "${_checked} + 1")
    endif()
endforeach()
if(_checked EQUAL 0)
    message(FATAL_ERROR "no AVX kernel objects among: ${OBJECTS}")
endif()
message(STATUS "${_checked} kernel objects define only their own namespace")
