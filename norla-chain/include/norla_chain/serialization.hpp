#pragma once
// The consensus serialization framework: readers, writers, errors, CompactSize, vectors and timestamps.
#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/serialization/dravo_encoding.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/serialization/io_error.hpp"
