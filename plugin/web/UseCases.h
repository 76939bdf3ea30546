#pragma once

#include "ConvolverBackend.h"
#include "Endpoint.h"
#include "Records.h"
#include "RecordsJson.h"
#include "Utils.h"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zavo::web
{

/** The HTTP status numbers the use cases answer with. */
enum class StatusCode : int
{
    ok = 200,
    badRequest = 400,
    notFound = 404,
    internalServerError = 500
};

/** A successful answer: its status and its value. */
template <typename T> struct Ok
{
    StatusCode statusCode = StatusCode::ok;
    T value;
};

/** GET /api/v1/is-standalone-app: whether the hosting program is a stand-alone application. */
class GetIsStandaloneApp
{
public:
    using Result = Ok<nlohmann::json>;

    explicit GetIsStandaloneApp(bool standalone) : isStandaloneApp(standalone) {}

    [[nodiscard]] static std::string route();
    static void registerRoute(HttpMethods& methods, const std::string& route, HttpMethods::Handler handler)
    {
        methods.get(route, std::move(handler));
    }
    /** Worker thread; never fails. */
    [[nodiscard]] Result execute(const Request& request) const;

private:
    bool isStandaloneApp;
};

/** PUT /api/v1/filter/N/select: makes slot N the selected one, if it holds a filter file. */
class SelectFilter
{
public:
    struct Error
    {
        int statusCode = 0;
        std::string message;
        /** The slot selected when the error was made; empty when there is no backend to ask. */
        std::optional<int> selectedFilterbankIndex;
    };
    using Result = tl::expected<Ok<SelectedFilterbank>, Error>;

    explicit SelectFilter(std::shared_ptr<ConvolverBackend> convolverBackend)
        : backend(std::move(convolverBackend))
    {
    }

    [[nodiscard]] static std::string route();
    static void registerRoute(HttpMethods& methods, const std::string& route, HttpMethods::Handler handler)
    {
        methods.put(route, std::move(handler));
    }
    /** Worker thread; the slot index is group 1 of the route match. */
    [[nodiscard]] Result execute(const Request& request) const;

private:
    std::shared_ptr<ConvolverBackend> backend;
};

void to_json(nlohmann::json& json, const SelectFilter::Error& error);

/** Turns a use case's result into a status and a JSON text: the edge between the use cases
    and HTTP. */
template <typename T> HttpMethods::Response toResponse(const Ok<T>& ok)
{
    return {static_cast<int>(ok.statusCode), dumpJson(ok.value)};
}

template <typename T, typename E> HttpMethods::Response toResponse(const tl::expected<Ok<T>, E>& result)
{
    if (result)
        return toResponse(*result);
    return {result.error().statusCode, dumpJson(result.error())};
}

/** Registers one use case's route; answers go through toResponse. */
template <typename UseCase> class EndpointAdapter final : public Endpoint
{
public:
    explicit EndpointAdapter(UseCase wrapped) : useCase(std::move(wrapped)) {}

    void registerWith(HttpMethods& methods) override
    {
        UseCase::registerRoute(methods, UseCase::route(),
                               [this](const Request& request)
                               { return toResponse(useCase.execute(request)); });
    }

private:
    UseCase useCase;
};

} // namespace zavo::web
