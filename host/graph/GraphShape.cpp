/*
 * Records a graph's node IDs with their bus layouts, and its connections, in the graph's own
 * order. Two shapes are equal only when both lists match element by element.
 */
#include "GraphShape.h"

GraphShape::GraphShape(const juce::AudioProcessorGraph& graph) : connections(graph.getConnections())
{
    for (const auto* node : graph.getNodes())
    {
        const auto* processor = node->getProcessor();
        // Audio input and output nodes store no layout, since theirs follows the device.
        const auto followsDevice =
            dynamic_cast<const juce::AudioProcessorGraph::AudioGraphIOProcessor*>(processor) != nullptr;
        nodes.push_back(
            {node->nodeID, followsDevice ? std::nullopt : std::optional(processor->getBusesLayout())});
    }
}

bool GraphShape::operator==(const GraphShape& other) const
{
    return nodes == other.nodes && connections == other.connections;
}
