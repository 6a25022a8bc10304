// The signals of a process the collector forks beside its workers (a sink's
// delivery, its supervisor, the alert checks): the collector's own handlers
// would only set the workers' flags there.
#pragma once

namespace pq640collect {

// SIGTERM and SIGINT call `stop` (which sets the child's own flag); SIGHUP,
// a reload of the workers, is ignored.
void StopChildOnSignals(void (*stop)(int));

}  // namespace pq640collect
