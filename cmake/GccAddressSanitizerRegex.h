// Included before anything else into every C++ file of a g++ AddressSanitizer build
// (cmake/Sanitizers.cmake). Once AddressSanitizer marks the scope of locals, g++ 12 reports a false
// -Wmaybe-uninitialized inside libstdc++'s regex automaton (moving an NFA state reads its unused
// std::function member) and does not treat it as system-header code. That one warning is off
// for the regex headers alone: what they include comes first, with every warning on.
#pragma once

#include <algorithm>
#include <bitset>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stack>
#include <stdexcept>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
