// The library's entry points: one plain function per export, acting on the
// port state of the session the call runs on (Port()). Each layer defines the
// entry points of its own commands; only the session layer calls them, after
// it has made the caller's session current.
#pragma once

#include "export_table.h"
#include "pq640/pq640.h"

namespace pq640::entry {

#define PQ640_DECLARE_ENTRY(Name, Params, Args) PQ640_ResultCode Name Params;
#define PQ640_DECLARE_ENTRY0(Name) PQ640_ResultCode Name();
PQ640_FOR_EACH_EXPORT(PQ640_DECLARE_ENTRY, PQ640_DECLARE_ENTRY0)
#undef PQ640_DECLARE_ENTRY
#undef PQ640_DECLARE_ENTRY0

}  // namespace pq640::entry
