#pragma once

#include <string>

namespace zavo::web
{

/** An answer the server gives itself, before or instead of the HTTP library's: a request
    refused before it was handed on, or whose body could not be read. */
struct Refusal
{
    int status = 0;
    std::string message;
};

/** The message of the 503 for a body that finds no room among the bodies the server holds. */
inline const std::string noRoomForBodies = "Server busy: too many request bodies at once";

/** The whole answer, in the form the HTTP library gives its own: the JSON {"message": ...},
    the allowed origin, and "Connection: close", for the connection ends after it. */
std::string refusalAnswer(const Refusal& refusal);

} // namespace zavo::web
