#pragma once
// Parameter records of the node's methods: an ordered list of named, typed parameters that a caller
// passes by position (a JSON array) or by name (a JSON object, chosen when the raw text begins with "{").
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/params_error.hpp"
#include "platform/jsonrpc/params.hpp"
#include "norla_rpc/methods/hex_data.hpp"
#include "norla_rpc/methods/types/get_block_template/parameters.hpp"
#include "norla_rpc/methods/request_types.hpp"
#include "norla_rpc/methods/zavi_requests.hpp"

namespace norla_rpc {

enum class ParamType : std::uint8_t {
  String,
  U8,
  U16,  // NoteCommitmentSubtreeIndex
  U32,
  I32,
  Bool,
  HexData,
  PeerSocketAddr,
  AddNodeCommand,
  GetAddressBalanceRequest,
  GetAddressTxIdsRequest,
  GetAddressUtxosRequest,
  GetZaviAddressBalanceRequest,
  GetZaviStateRequest,
  GetBlockTemplateParameters,
  SubmitBlockParameters,
};

struct ParamSpec {
  std::string_view name;
  ParamType type;
  bool required;
};

// A socket address in its standard text form; `text` is kept as received.
struct PeerSocketAddr {
  std::string text;
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool ipv6 = false;
  friend bool operator==(const PeerSocketAddr&, const PeerSocketAddr&) = default;
};

// One decoded value. Integers are widened; the type of the parameter bounds them.
using ParamValue = std::variant<std::string, std::uint64_t, std::int64_t, bool, HexData, PeerSocketAddr,
                                AddNodeCommand, GetAddressBalanceRequest, GetAddressTxIdsRequest,
                                GetAddressUtxosRequest, GetZaviAddressBalanceRequest, GetZaviStateRequest,
                                GetBlockTemplateParameters, SubmitBlockParameters>;

struct DecodedParams {
  std::vector<std::optional<ParamValue>> values;  // one per declared parameter; empty = not given

  bool given(std::size_t i) const { return i < values.size() && values[i].has_value(); }
  template <class T>
  const T* get(std::size_t i) const {
    return given(i) ? std::get_if<T>(&*values[i]) : nullptr;
  }
  template <class T>
  T get_or(std::size_t i, T fallback) const {
    const T* p = get<T>(i);
    return p ? *p : fallback;
  }
};

// The parameter record of a method; null for a method without parameters (it ignores "params").
const std::vector<ParamSpec>* method_params(std::string_view method);

// Decodes "params" (absent when the call has none or gives null) under a record.
[[nodiscard]] platform::Result<DecodedParams, ParamsError> decode_params(std::span<const ParamSpec> record,
                                                                          std::optional<std::string_view> params);

// Decodes one value of a type from a reader positioned at it.
[[nodiscard]] platform::Result<ParamValue, ParamsError> decode_param_value(ParamType type, JsonReader& r);

// The member names a parameter answers to: its own, snake case and lower camel case without a leading underscore.
using platform::jsonrpc::accepted_names;

// The socket address text forms "a.b.c.d:port" and "[v6]:port".
[[nodiscard]] std::optional<PeerSocketAddr> parse_socket_addr(std::string_view text);

}  // namespace norla_rpc
