// A program that puts the OpenMP thread limit in place the way the programs
// that read pictures do, first thing in main, and then says what it runs as:
//   name=<its process name>
//   thread=<the name a thread it starts is given>
//   started with OMP_THREAD_LIMIT=<value> (or: started without OMP_THREAD_LIMIT)
// The last line is read from the environment the process was started with
// (/proc/self/environ), not from a value set since, so it tells whether the
// program was started again with the limit. Before it sets the limit it
// waits for a line on standard input, so that a test can delete or replace
// its file first.
#include "runtime/openmp_thread_limit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string firstLineOf(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string startedWith(const std::string& name) {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = name + "=";
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t end = block.find('\0', at);
    const std::string entry = block.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (entry.starts_with(key)) return "started with " + entry;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "started without " + name;
}

}  // namespace

int main(int, char** argv) {
  const std::string variable(dedava::OpenMPThreadLimit::variable);
  if (std::getenv(variable.c_str()) == nullptr) {
    std::string line;
    std::getline(std::cin, line);
  }
  dedava::OpenMPThreadLimit::ensure(argv);
  std::string threadName;
  std::thread([&threadName] { threadName = firstLineOf("/proc/thread-self/comm"); }).join();
  std::printf("name=%s\nthread=%s\n%s\n", firstLineOf("/proc/self/comm").c_str(), threadName.c_str(),
              startedWith(variable).c_str());
  return 0;
}
