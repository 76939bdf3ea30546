#include "FilterGraphXml.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Figures for reading graph files shaped to be slow to read, up to the largest file the host
// reads (128 MiB): the host's reader (filterGraphXml::parseGraphText) at sizes up to that limit,
// the whole reading of the largest such file from disk (filterGraphXml::readGraphFile), and the
// framework's parser, which the host used before, at sizes where it still ends. Each figure is
// the time for one text of the given size, to read it or to refuse it (the label says which);
// a reader that keeps linear time shows the same time per MiB at every size.

namespace
{
constexpr int mebibyte = 1 << 20;

struct Shape
{
    const char* opening;
    /** Repeated until the text reaches its size. */
    std::function<std::string(int index)> piece;
    const char* closing;
};

std::string attributes(int count, int firstName, int names)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string((firstName + i) % names) + "=\"1\"";
    return text;
}

const std::map<std::string, Shape>& shapes()
{
    static const std::map<std::string, Shape> all{
        // One attribute value made of "&amp;": the framework grows its string by a few bytes per entity.
        {"entitiesInOneAttribute",
         {"<FILTERGRAPH><FILTER name=\"", [](int) { return std::string("&amp;"); }, "\"/></FILTERGRAPH>"}},
        // The same in the text of one element.
        {"entitiesInText",
         {"<FILTERGRAPH><STATE>", [](int) { return std::string("&amp;"); }, "</STATE></FILTERGRAPH>"}},
        // Elements with as many attributes as the reader takes: an element searches its
        // attributes on every addition.
        {"fullElements",
         {"<FILTERGRAPH>", [](int) { return "<E" + attributes(64, 0, 64) + "/>"; }, "</FILTERGRAPH>"}},
        // As many different attribute names as the reader takes, spread over elements.
        {"manyNames",
         {"<FILTERGRAPH>", [](int index) { return "<E" + attributes(64, index * 64, 1000) + "/>"; },
          "</FILTERGRAPH>"}},
        // A new attribute name in every element: the framework inserts each into one sorted table.
        {"distinctNames",
         {"<FILTERGRAPH>", [](int index) { return "<E n" + std::to_string(index) + "=\"1\"/>"; },
          "</FILTERGRAPH>"}},
        // The smallest elements, as many as fit.
        {"tinyElements", {"<FILTERGRAPH>", [](int) { return std::string("<a/>"); }, "</FILTERGRAPH>"}},
    };
    return all;
}

/** The text of shape at size bytes at most, made once. */
const juce::String& textOf(const std::string& name, int size)
{
    static std::map<std::pair<std::string, int>, juce::String> made;
    auto& text = made[{name, size}];
    if (text.isEmpty())
    {
        const auto& shape = shapes().at(name);
        std::string utf8 = shape.opening;
        const auto room = static_cast<size_t>(size) - std::strlen(shape.closing);
        for (int index = 0;; ++index)
        {
            const auto piece = shape.piece(index);
            if (utf8.size() + piece.size() > room)
                break;
            utf8 += piece;
        }
        utf8 += shape.closing;
        text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
    }
    return text;
}

void hostReader(benchmark::State& state, const std::string& shape)
{
    const auto& text = textOf(shape, static_cast<int>(state.range(0)) * mebibyte);
    for (auto _ : state)
    {
        std::unique_ptr<juce::XmlElement> root;
        const auto result = filterGraphXml::parseGraphText(text, root);
        // A text past the reader's bounds is refused: the figure is the time to refuse it.
        state.SetLabel(result.wasOk() ? "read" : "refused: " + result.getErrorMessage().toStdString());
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.getNumBytesAsUTF8()));
}

void hostFileReader(benchmark::State& state, const std::string& shape)
{
    const auto& text = textOf(shape, static_cast<int>(state.range(0)) * mebibyte);
    const juce::TemporaryFile file(".filtergraph");
    file.getFile().replaceWithText(text, false, false, nullptr);
    for (auto _ : state)
    {
        std::unique_ptr<juce::XmlElement> root;
        const auto result = filterGraphXml::readGraphFile(file.getFile(), root);
        state.SetLabel(result.wasOk() ? "read" : "refused: " + result.getErrorMessage().toStdString());
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.getNumBytesAsUTF8()));
}

void frameworkParser(benchmark::State& state, const std::string& shape)
{
    const auto& text = textOf(shape, static_cast<int>(state.range(0)) * mebibyte / 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(juce::parseXML(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.getNumBytesAsUTF8()));
}

const int registered = []
{
    for (const auto& [name, shape] : shapes())
    {
        benchmark::RegisterBenchmark(("hostReader/" + name).c_str(), hostReader, name)
            ->Arg(1)
            ->Arg(16)
            ->Arg(128)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    benchmark::RegisterBenchmark("hostFileReader/entitiesInOneAttribute", hostFileReader,
                                 std::string("entitiesInOneAttribute"))
        ->Arg(128)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    // In eighths of a MiB: the framework's time grows with the square of the size.
    for (const auto* name : {"entitiesInOneAttribute", "distinctNames"})
        benchmark::RegisterBenchmark(("frameworkParser/" + std::string(name)).c_str(), frameworkParser,
                                     std::string(name))
            ->Arg(1)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return 0;
}();
} // namespace

BENCHMARK_MAIN();
