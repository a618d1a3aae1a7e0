// The engine's panic hook. A C++ exception that escapes a request task, or
// the terminate path, stands for a panic: it leaves the last-panic record
// {panic_file, panic_line, at} in the user's report spool and a report on
// standard error; the request still answers.
#pragma once

#include <exception>
#include <string>

namespace qv::panic_report {

// Installs the terminate handler that writes the record before aborting.
void install();

// Records a request task's escaped exception; gives the answer's message.
std::string task_failed(std::exception_ptr failure);

}  // namespace qv::panic_report
