// The standard string classes, instantiated in an object that every test
// program contains. C++20 code defines std::string's members itself wherever
// it uses them (they became constexpr), so many objects of the core's static
// library hold such definitions, while a shared library the program loads
// (cpp-httplib, for one) leaves them to libstdc++. mold satisfied that
// library's reference from whichever archive member it met first, which
// pulled the member into the program and, reference by reference, most of
// the core with ffmpeg, OpenCV and Tesseract behind it: a program of the
// foundation's tests loaded 181 shared libraries instead of 40 and started
// four times slower. Defined here, the references need no archive member.
#include <string>

template class std::basic_string<char>;
template class std::basic_string<wchar_t>;
