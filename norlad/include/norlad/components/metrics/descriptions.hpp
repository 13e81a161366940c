#pragma once
// The help text of every metric family the node exposes, and the unlabelled counters that are exposed at 0
// before their first event.

namespace norlad::components::metrics {

// Describes every family of the node to the registry and registers its label-free counters, so a scrape sees
// them all from the start. Idempotent.
void describe_node_metrics();

}  // namespace norlad::components::metrics
