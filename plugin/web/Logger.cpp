#include "Logger.h"

#include <iostream>

namespace zavo::web
{

void ConsoleLogger::log(const std::string& text)
{
    std::cout << text << '\n' << std::flush;
}

} // namespace zavo::web
