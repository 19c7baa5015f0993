// The description of a caught error, as the model puts it into problems and
// log lines.
#pragma once

#include <exception>
#include <string>

namespace dedava {

inline std::string errorDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

}  // namespace dedava
