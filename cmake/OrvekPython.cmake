# Finds a Python 3 interpreter that can build and run the orvek module: one with numpy and
# pybind11 installed, and the headers to build an extension against.
#
# A machine may have several interpreters, and the first python3 on PATH (a pyenv or conda
# one, say) need not be the one that has numpy. So every python3 on PATH is tried in order,
# then /usr/bin/python3, and the first that has both packages wins. -DPython3_EXECUTABLE=...
# picks one directly. Sets ORVEK_PYTHON_FOUND, ORVEK_PYTHON_WHY (why not, when not found),
# Python3_EXECUTABLE and pybind11_DIR.

# orvek_python_probe(<python> <out>): "<version>;<numpy version>;<pybind11 version>;<pybind11 cmake dir>",
# or "missing: <packages>" when it lacks one, or "broken" when it does not run.
function(orvek_python_probe python out)
  execute_process(
    COMMAND "${python}" -c [=[
import importlib, platform
found, missing = [], []
for name in ("numpy", "pybind11"):
    try:
        found.append(importlib.import_module(name))
    except ImportError:
        missing.append(name)
if missing:
    print("missing: " + " and ".join(missing), end="")
else:
    numpy, pybind11 = found
    print(";".join([platform.python_version(), numpy.__version__, pybind11.__version__, pybind11.get_cmake_dir()]), end="")
]=]
    RESULT_VARIABLE status
    OUTPUT_VARIABLE report
    ERROR_QUIET)
  if(NOT status EQUAL 0 OR report STREQUAL "")
    set(report "broken")
  endif()
  set(${out} "${report}" PARENT_SCOPE)
endfunction()

set(ORVEK_PYTHON_FOUND OFF)
set(ORVEK_PYTHON_WHY "")
if(Python3_EXECUTABLE)
  set(orvek_python_candidates "${Python3_EXECUTABLE}")
else()
  set(orvek_python_candidates "")
  string(REPLACE ":" ";" orvek_path_dirs "$ENV{PATH}")
  foreach(dir IN LISTS orvek_path_dirs)
    if(dir AND EXISTS "${dir}/python3" AND NOT IS_DIRECTORY "${dir}/python3")
      list(APPEND orvek_python_candidates "${dir}/python3")
    endif()
  endforeach()
  list(APPEND orvek_python_candidates /usr/bin/python3)
  list(REMOVE_DUPLICATES orvek_python_candidates)
endif()

set(orvek_python_rejected "")
foreach(candidate IN LISTS orvek_python_candidates)
  if(NOT EXISTS "${candidate}")
    list(APPEND orvek_python_rejected "${candidate} (not there)")
    continue()
  endif()
  orvek_python_probe("${candidate}" probe)
  if(probe MATCHES "^missing: " OR probe STREQUAL "broken")
    string(REGEX REPLACE "^missing: " "no " reason "${probe}")
    list(APPEND orvek_python_rejected "${candidate} (${reason})")
    continue()
  endif()
  list(GET probe 0 orvek_python_version)
  list(GET probe 1 orvek_numpy_version)
  list(GET probe 2 orvek_pybind11_version)
  list(GET probe 3 orvek_pybind11_dir)
  set(Python3_EXECUTABLE "${candidate}" CACHE FILEPATH "The Python 3 interpreter the orvek module is built for" FORCE)
  set(pybind11_DIR "${orvek_pybind11_dir}" CACHE PATH "pybind11's CMake package, from the chosen interpreter" FORCE)
  set(ORVEK_PYTHON_FOUND ON)
  break()
endforeach()

string(REPLACE ";" ", " orvek_python_rejected_text "${orvek_python_rejected}")
if(ORVEK_PYTHON_FOUND)
  set(orvek_python_note "")
  if(orvek_python_rejected)
    set(orvek_python_note "; passed over ${orvek_python_rejected_text}")
  endif()
  message(STATUS "orvek Python module: ${Python3_EXECUTABLE} (Python ${orvek_python_version}, numpy "
                 "${orvek_numpy_version}, pybind11 ${orvek_pybind11_version})${orvek_python_note}. "
                 "Another interpreter: -DPython3_EXECUTABLE=/path/to/python3")
else()
  string(CONCAT ORVEK_PYTHON_WHY
    "no Python 3 interpreter with numpy and pybind11 (tried ${orvek_python_rejected_text}). On Debian or "
    "Ubuntu: apt-get install python3-dev python3-numpy python3-pybind11 pybind11-dev python3-pytest "
    "python3-matplotlib; or name an interpreter that has them with -DPython3_EXECUTABLE=/path/to/python3")
endif()
