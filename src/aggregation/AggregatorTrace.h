// Every diagnostic of the aggregation subsystem is a DEBUG message with the AggregatorKx label.
#ifndef TAMSEL_AGGREGATION_AGGREGATORTRACE_H
#define TAMSEL_AGGREGATION_AGGREGATORTRACE_H

#include "trace/Emit.h"

#define TAMSEL_AGGREGATOR_TRACE(...) \
  TAMSEL_EMIT(::tamsel::trace::kLevelDebug, ::tamsel::trace::kFileAggregatorKx, __VA_ARGS__)

#endif
