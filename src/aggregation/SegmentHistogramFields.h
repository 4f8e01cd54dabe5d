// Which report key and histogram type belong to each histogram of a segment.
#ifndef TAMSEL_AGGREGATION_SEGMENTHISTOGRAMFIELDS_H
#define TAMSEL_AGGREGATION_SEGMENTHISTOGRAMFIELDS_H

#include <tamsel/aggregation/CallSegment.h>

namespace tamsel {

struct CallSegment::HistogramField {
  const char* key;
  KxHistogramType type;
  HistogramRef CallSegment::*member;
};

}  // namespace tamsel

#endif
