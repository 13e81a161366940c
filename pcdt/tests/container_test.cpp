// The container: version choice, the two body layouts, the parse checks with their texts, and round
// trips of PCDTs made by the transaction builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>

#include "pcdt/pcdt.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace pcdt {
namespace {

using K = PcdtParseError::Kind;

// A PCDT with its Global section filled in and the other sections as a new Pcdt has them. The
// group id follows the transaction version; the Velmont anchor stays absent until a test sets it.
Pcdt versioned_base(std::uint32_t tx_version) {
  Pcdt p;
  p.global.tx_version = tx_version;
  p.global.version_group_id = tx_version == 6 ? kV6VersionGroupId : kV5VersionGroupId;
  p.global.consensus_branch_id = 0x37A5165B;
  p.global.fallback_lock_time = 0;
  p.global.expiry_height = 200;
  p.global.coin_type = 1;
  return p;
}

using test::filled;

// An action with everything a version 1 body asks for: both commitments and a complete ciphertext.
// It uses seven values from the tag on, so the tags 1, 20 and 40 of these tests do not overlap.
PcdtAction full_action(std::uint8_t tag) {
  PcdtAction a;
  a.cv_net = filled(tag);
  a.spend.nullifier = filled(tag + 1);
  a.spend.rk = filled(tag + 2);
  a.spend.value = 0;
  a.spend.dummy_sk = Secret32(filled(tag + 3));
  a.output.cmx = filled(tag + 4);
  a.output.ephemeral_key = filled(tag + 5);
  a.output.enc_ciphertext.bytes.assign(580, tag);
  a.output.out_ciphertext.assign(80, tag);
  a.rcv = filled(tag + 6);
  return a;
}

// For PCDTs that are expected to serialize, since the result is taken without a check.
Bytes bytes_of(Pcdt p) { return serialize(std::move(p)).value(); }
// The version follows the four magic bytes, low byte first, so this one byte tells 1 from 2.
std::uint32_t version_of(const Bytes& b) { return b[4]; }

// A refused parse is reported as a test failure, and an empty PCDT is returned so that the
// caller's comparisons can still run.
Pcdt round_trip(const Pcdt& p) {
  auto back = parse(bytes_of(p));
  EXPECT_TRUE(back.ok()) << back.error().to_string();
  return back.ok() ? back.value() : Pcdt{};
}

// Bytes of the Global section of `versioned_base(6)`: the sections' presence bytes follow them.
std::size_t global_size() { return bytes_of(versioned_base(6)).size() - 8 - 4; }

// The checks run from the length to the magic, then the version, then the body. Seven bytes with
// the right magic are still too short, and an unknown version is refused before its body is looked
// at.
TEST(PcdtContainer, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    PcdtParseError error;
    const char* text;
  };
  // The last number of an expected error is the version that was read; it stays 0 for the other
  // kinds.
  const Case cases[] = {
      {"seven bytes", {'P', 'C', 'D', 'T', 1, 0, 0}, {K::TooShort, {}, {}, 0},
       "the bytes are too short to contain a PCDT"},
      {"nothing", {}, {K::TooShort, {}, {}, 0}, "the bytes are too short to contain a PCDT"},
      {"wrong magic", {'P', 'S', 'B', 'T', 1, 0, 0, 0, 0}, {K::NotPcdt, {}, {}, 0}, "the bytes do not contain a PCDT"},
      {"version 3", {'P', 'C', 'D', 'T', 3, 0, 0, 0}, {K::UnknownVersion, {}, {}, 3}, "unknown PCDT version 3"},
      {"version 0", {'P', 'C', 'D', 'T', 0, 0, 0, 0, 1}, {K::UnknownVersion, {}, {}, 0}, "unknown PCDT version 0"},
      {"version 1 and no body",
       {'P', 'C', 'D', 'T', 1, 0, 0, 0},
       {K::Invalid, {DecodeFailure::Kind::UnexpectedEnd, "Hit the end of buffer, expected more data"}, {}, 0},
       "invalid PCDT encoding: Hit the end of buffer, expected more data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

// Version 1 is written when its body can hold the PCDT, version 2 otherwise. Version 1 has no room
// for a Harvenel section, for spends or actions without an anchor, or for actions still lacking
// derived values. Each block below steps over one of these limits.
TEST(PcdtContainer, VersionChoiceAndAnchorRules) {
  Pcdt p = versioned_base(5);
  // Set because version 1 would read an absent Velmont anchor back as zeros, and the whole PCDT
  // could then not compare equal.
  p.velmont.anchor = filled(9);
  {
    SCOPED_TRACE("version 5 with a Velmont anchor and empty action sections: version 1, equal on reading");
    EXPECT_EQ(version_of(bytes_of(p)), 1u);
    EXPECT_EQ(round_trip(p), p);
  }
  {
    SCOPED_TRACE("the same as version 6: version 2 although the Harvenel section is empty");
    Pcdt q = p;
    // The transaction version alone decides here; nothing else differs from the block before.
    q.global.tx_version = 6;
    EXPECT_EQ(version_of(bytes_of(q)), 2u);
    EXPECT_EQ(round_trip(q), q);
  }
  {
    SCOPED_TRACE("no Velmont anchor and no spends: version 1, read back as 32 zero bytes");
    Pcdt q = versioned_base(5);
    EXPECT_EQ(version_of(bytes_of(q)), 1u);
    // Just the anchor is compared, since absent has become 32 zero bytes and the PCDTs are no
    // longer equal.
    EXPECT_EQ(round_trip(q).velmont.anchor, Bytes32{});
  }
  {
    SCOPED_TRACE("Velmont spends without an anchor: version 2 with the anchor absent");
    Pcdt q = versioned_base(5);
    // One spend makes the missing anchor matter: version 1 would turn it into zeros, so the writer
    // has to use version 2, which can say absent.
    q.velmont.spends.emplace_back();
    q.velmont.spends[0].alpha = Secret32(filled(4));
    EXPECT_EQ(version_of(bytes_of(q)), 2u);
    const Pcdt back = round_trip(q);
    EXPECT_FALSE(back.velmont.anchor.has_value());
    EXPECT_EQ(back, q);
  }
  {
    SCOPED_TRACE("Tesmara: an all-zero anchor without actions reads back absent, with actions present");
    Pcdt q = versioned_base(5);
    q.velmont.anchor = filled(9);
    q.tesmara.anchor = Bytes32{};
    // Without actions a zero anchor and no anchor look the same in version 1 and are read as
    // absent. Once an action is there, zeros are taken as a real anchor.
    EXPECT_FALSE(round_trip(q).tesmara.anchor.has_value());
    q.tesmara.actions.push_back(full_action(1));
    ASSERT_EQ(version_of(bytes_of(q)), 1u);
    EXPECT_EQ(round_trip(q), q);
  }
  {
    SCOPED_TRACE("Tesmara actions without an anchor, or of note version 1, or unfinished: version 2");
    Pcdt q = versioned_base(5);
    q.tesmara.actions.push_back(full_action(1));
    EXPECT_EQ(version_of(bytes_of(q)), 2u);
    q.tesmara.anchor = filled(3);
    // Confirms that the starting point is version 1, so that the version 2 seen in the loop is due
    // to the single change made there.
    ASSERT_EQ(version_of(bytes_of(q)), 1u);
    for (auto change : std::vector<void (*)(Pcdt&)>{
             [](Pcdt& x) { x.tesmara.note_version = 1; },
             [](Pcdt& x) { x.tesmara.actions[0].cv_net.reset(); },
             [](Pcdt& x) { x.tesmara.actions[0].output.cmx.reset(); },
             [](Pcdt& x) {
               x.tesmara.actions[0].output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, Bytes(12, 0xF6)};
             },
         }) {
      // A fresh copy each time, so the changes do not add up.
      Pcdt r = q;
      change(r);
      EXPECT_EQ(version_of(bytes_of(r)), 2u);
      EXPECT_EQ(round_trip(r), r);
    }
  }
  {
    SCOPED_TRACE("a version 1 body reads back with the empty Harvenel section");
    const Pcdt back = round_trip(versioned_base(5));
    // Version 1 stores nothing about Harvenel, so these values come from the reader.
    EXPECT_EQ(back.harvenel.flags, 0x07);
    EXPECT_EQ(back.harvenel.note_version, 1);
    EXPECT_EQ(back.harvenel, PcdtActionBundle::harvenel_empty());
  }
  {
    SCOPED_TRACE("a value sum of magnitude 0 with the sign set is kept");
    Pcdt q = versioned_base(5);
    // Magnitude and sign are stored apart, so zero with the sign set is a value of its own and
    // must not be turned into plain zero.
    q.tesmara.value_sum = {0, true};
    EXPECT_EQ(round_trip(q).tesmara.value_sum, (PcdtValueSum{0, true}));
  }
}

TEST(PcdtContainer, Version2PresenceBytes) {
  // Offset of the first presence byte: 8 bytes of magic and version, then the Global section. An
  // absent section is that one byte alone, so with nothing present the four bytes lie at g to g +
  // 3, in the order transparent, Velmont, Tesmara, Harvenel.
  const std::size_t g = 8 + global_size();
  {
    SCOPED_TRACE("no transparent inputs or outputs: presence byte 0");
    Pcdt p = versioned_base(6);
    // A value sum that is not zero is enough to make the Velmont section present, while the
    // transparent byte before it stays 0.
    p.velmont.value_sum = -1;
    const Bytes b = bytes_of(p);
    EXPECT_EQ(b[g], 0);
    EXPECT_EQ(b[g + 1], 1);
  }
  {
    SCOPED_TRACE("a Tesmara section differing from the empty one only by a zero anchor is written absent");
    Pcdt p = versioned_base(6);
    p.tesmara.anchor = Bytes32{};
    const Bytes b = bytes_of(p);
    // Nothing follows the Global section but the four presence bytes.
    EXPECT_EQ(b.size(), g + 4);
    EXPECT_EQ(b[g + 2], 0);
    EXPECT_EQ(round_trip(p).tesmara, PcdtActionBundle::tesmara_empty());
  }
  {
    SCOPED_TRACE("such a Harvenel section forces version 2, is written absent and reads back empty");
    Pcdt p = versioned_base(5);
    p.velmont.anchor = filled(1);
    // The two decisions treat this anchor differently. The version choice sees a section unlike
    // the empty one and takes version 2, but the presence choice overlooks a zero anchor and
    // leaves the section out.
    p.harvenel.anchor = Bytes32{};
    const Bytes b = bytes_of(p);
    EXPECT_EQ(version_of(b), 2u);
    // Harvenel comes last, so the final byte is its presence byte.
    EXPECT_EQ(b.back(), 0);
    EXPECT_EQ(round_trip(p).harvenel, PcdtActionBundle::harvenel_empty());
  }
  {
    SCOPED_TRACE("an omitted Harvenel section is the Harvenel empty value, not the Tesmara one");
    Pcdt p = versioned_base(6);
    // A changed flag keeps the Tesmara section present, so a reader that reused it for the absent
    // Harvenel section would be noticed.
    p.tesmara.flags = 0x01;
    const Pcdt back = round_trip(p);
    EXPECT_EQ(back.tesmara.flags, 0x01);
    EXPECT_EQ(back.harvenel, PcdtActionBundle::harvenel_empty());
  }
}

// Forms another writer may send that this one normalises: what a write reads back differs from the first
// reading only in the zero anchor named, and writing it again gives the same bytes.
TEST(PcdtContainer, NormalisedFormsAreStableAfterOneWrite) {
  const std::size_t g = 8 + global_size();
  const Bytes all_absent = bytes_of(versioned_base(6));
  ASSERT_EQ(all_absent.size(), g + 4);
  // The Global section starts with the transaction version, which takes one byte for small
  // numbers. The tx5 helper below relies on this position.
  ASSERT_EQ(all_absent[8], 6);
  const auto cat = [](std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes b;
    for (const auto part : parts) b.reserve(b.size() + part.size());
    for (const auto part : parts) std::copy(part.begin(), part.end(), std::back_inserter(b));
    return b;
  };
  const std::span<const std::uint8_t> whole(all_absent);
  // The all-absent body with the presence byte of section `at` (0 transparent ... 3 Harvenel) set.
  const auto with_section = [&](std::size_t at, const Bytes& section) {
    const Bytes present = {1};
    // Works because an absent section takes exactly one byte: the bytes before it are kept, its
    // presence byte is replaced by 1 and the section, and the later presence bytes follow.
    return cat({whole.first(g + at), present, section, whole.subspan(g + at + 1)});
  };
  // An optional value that is present: the byte 1, then the 32 zero bytes of the anchor.
  const Bytes zero_anchor = cat({Bytes{1}, Bytes(32, 0)});
  // Spends, outputs, value sum; the anchor; bsk.
  const Bytes velmont = cat({Bytes{0, 0, 0}, zero_anchor, Bytes{0}});
  // Actions, flags, value sum magnitude and sign; the anchor; note version, zkproof, bsk.
  const auto action_section = [&](std::uint8_t flags, std::uint8_t note_version) {
    // Called with the flags and note version of the empty section, 3 and 0 for Tesmara or 7 and 1
    // for Harvenel, so that the zero anchor is the one difference from it.
    return cat({Bytes{0, flags, 0, 0}, zero_anchor, Bytes{note_version, 0, 0}});
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t written_version;
    void (*expected)(Pcdt&);  // the first reading, turned into what the written bytes read back as
  };
  const auto tx5 = [](Bytes b) {
    // Changes the transaction version alone. The version group id stays that of version 6, which
    // the parser accepts.
    b[8] = 5;
    return b;
  };
  // The bytes are built by hand because the writer would leave out the very sections they hold.
  const Case cases[] = {
      {"version 5 with every section absent: written as version 1, the Velmont anchor zeros", tx5(all_absent), 1,
       [](Pcdt& p) { p.velmont.anchor = Bytes32{}; }},
      {"a Velmont section holding only a zero anchor: left out", with_section(1, velmont), 2,
       [](Pcdt& p) { p.velmont.anchor.reset(); }},
      {"a Tesmara section holding only a zero anchor: left out", with_section(2, action_section(3, 0)), 2,
       [](Pcdt& p) { p.tesmara.anchor.reset(); }},
      {"a Harvenel section holding only a zero anchor: left out", with_section(3, action_section(7, 1)), 2,
       [](Pcdt& p) { p.harvenel.anchor.reset(); }},
      {"version 5 whose zero Harvenel anchor forces version 2 once: version 1 after that",
       tx5(with_section(3, action_section(7, 1))), 2, [](Pcdt& p) { p.harvenel.anchor.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = parse(c.bytes);
    ASSERT_TRUE(first.ok()) << first.error().to_string();
    const Bytes written = bytes_of(first.value());
    EXPECT_EQ(version_of(written), c.written_version);
    auto back = parse(written);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    // Starts from the first reading, so a difference other than the one named in the case fails
    // the comparison.
    Pcdt expected = first.value();
    c.expected(expected);
    EXPECT_EQ(back.value(), expected);
    // With the Harvenel anchor gone after the first write, nothing asks for version 2 any more.
    // The next write is therefore version 1, and its bytes are the ones that have to stay the same
    // from then on.
    if (c.written_version == 2 && back->global.tx_version == 5) {
      // The version 1 write that follows turns the absent Velmont anchor into zeros, and then stays.
      const Bytes second = bytes_of(back.value());
      EXPECT_EQ(version_of(second), 1u);
      EXPECT_EQ(bytes_of(parse(second).value()), second);
    } else {
      EXPECT_EQ(bytes_of(back.value()), written);
    }
  }
}

TEST(PcdtContainer, Version2BodyRefusals) {
  const std::size_t g = 8 + global_size();
  {
    SCOPED_TRACE("a presence byte of 2");
    Bytes b = bytes_of(versioned_base(6));
    // The Velmont presence byte, which may be 0 or 1.
    b[g + 1] = 2;
    auto r = parse(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::Invalid);
    EXPECT_EQ(r.error().failure.kind, DecodeFailure::Kind::BadOption);
  }
  struct Missing {
    const char* name;
    void (*change)(Pcdt&);
    const char* path;
  };
  // The writer accepts an action without these fields and the parser refuses it. The paths carry
  // no index and name Tesmara for both sections. Within an action the nullifier is checked before
  // rk, and the Tesmara section before Harvenel.
  const Missing cases[] = {
      {"Tesmara nullifier", [](Pcdt& p) { p.tesmara.actions[1].spend.nullifier.reset(); },
       "tesmara.actions[].spend.nullifier"},
      {"Tesmara rk", [](Pcdt& p) { p.tesmara.actions[0].spend.rk.reset(); }, "tesmara.actions[].spend.rk"},
      {"nullifier before the rk of the same action",
       [](Pcdt& p) {
         p.tesmara.actions[0].spend.rk.reset();
         p.tesmara.actions[0].spend.nullifier.reset();
       },
       "tesmara.actions[].spend.nullifier"},
      {"Harvenel nullifier: the same path", [](Pcdt& p) { p.harvenel.actions[0].spend.nullifier.reset(); },
       "tesmara.actions[].spend.nullifier"},
      {"Tesmara is checked before Harvenel",
       [](Pcdt& p) {
         p.harvenel.actions[0].spend.nullifier.reset();
         p.tesmara.actions[1].spend.rk.reset();
       },
       "tesmara.actions[].spend.rk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pcdt p = versioned_base(6);
    // Two Tesmara actions, so that a case can damage the second while the first is whole.
    p.tesmara.actions = {full_action(1), full_action(20)};
    p.harvenel.actions = {full_action(40)};
    c.change(p);
    auto r = parse(bytes_of(p));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::MissingRequiredField);
    EXPECT_EQ(r.error().to_string(), std::string("the PCDT encoding omitted the required field ") + c.path);
  }
  {
    SCOPED_TRACE("a note version index of 2 and a ciphertext kind of 2 are invalid encodings");
    Pcdt p = versioned_base(6);
    p.harvenel.note_version = 2;  // not a value the records hold: written as index 2
    auto r = parse(bytes_of(p));
    ASSERT_FALSE(r.ok());
    // The number itself decodes, so the refusal comes from the check of its meaning and has the
    // kind Custom.
    EXPECT_EQ(r.error().failure.kind, DecodeFailure::Kind::Custom);
    Pcdt q = versioned_base(6);
    q.tesmara.actions = {full_action(1)};
    q.tesmara.actions[0].output.enc_ciphertext.kind = static_cast<PcdtNoteCiphertext::Kind>(2);
    r = parse(bytes_of(q));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().failure.kind, DecodeFailure::Kind::Custom);
  }
}

TEST(PcdtContainer, TrailingBytesAndRepeatedMapKeys) {
  Pcdt p = versioned_base(5);
  p.velmont.anchor = filled(2);
  Bytes b = bytes_of(p);
  // Bytes after the body are ignored: the parse succeeds and the PCDT is the same.
  b.push_back(0xFF);
  b.push_back(0x00);
  auto r = parse(b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), p);
  // The Global proprietary map is the last value of the Global section; put "k" in it twice.
  Pcdt q = versioned_base(6);
  Bytes one = bytes_of(q);
  // An empty map is written as its count alone, so the last byte of the Global section is the
  // count 0.
  const std::size_t map_at = 8 + global_size() - 1;
  ASSERT_EQ(one[map_at], 0x00);
  // The count becomes 2 and both entries go in right behind it, which moves the presence bytes
  // back by the eight bytes inserted.
  one[map_at] = 0x02;
  const Bytes entries = {0x01, 'k', 0x01, 'A', 0x01, 'k', 0x01, 'B'};
  one.insert(one.begin() + static_cast<std::ptrdiff_t>(map_at) + 1, entries.begin(), entries.end());
  auto back = parse(one);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back->global.proprietary, (ProprietaryMap{{"k", {'B'}}}));
  q.global.proprietary = {{"k", {'B'}}};
  // The second value won, and writing gives the same bytes as a map that had k once.
  EXPECT_EQ(bytes_of(back.value()), bytes_of(q));
}

TEST(PcdtContainer, TransparentSectionRoundTrip) {
  Pcdt p = versioned_base(5);
  p.velmont.anchor = filled(9);
  PcdtTransparentInput in;
  in.prevout_txid = filled(7);
  in.prevout_index = 300;
  // Zero is set on purpose: a present 0 must not come back as an absent sequence.
  in.sequence = 0;
  in.required_height_lock_time = 250;
  // Needs more than 32 bits, so a narrower read would show.
  in.value = 2'100'000'000'000'000;
  in.script_pubkey = {0x76, 0xA9};
  in.partial_signatures[Bytes33{2}] = Bytes(71, 1);
  in.sighash_type = 0x81;
  // The first two path entries have the top bit set, so the full 32 bits have to survive.
  in.key_derivations[Bytes33{3}] = PcdtDerivation{filled(1), {0x8000002C, 0x80000085, 0}};
  in.sha256_preimages[filled(5)] = {1, 2, 3};
  in.hash160_preimages[Bytes20{6}] = {4};
  // An entry with an empty value is still an entry and has to be kept.
  in.proprietary["a:b"] = {};
  p.transparent.inputs.push_back(in);
  PcdtTransparentOutput out;
  out.value = 5;
  out.script_pubkey = {0x6A};
  // Holds a two-byte UTF-8 character, so the text is measured in bytes and not in characters.
  out.user_address = "t1\xC3\xA9";
  p.transparent.outputs.push_back(out);
  EXPECT_EQ(round_trip(p), p);
  // The same content as transaction version 6 goes through the version 2 body, so both layouts are
  // shown to carry the section.
  p.global.tx_version = 6;
  EXPECT_EQ(round_trip(p), p);
}

// Everything the builder fills in, with its secrets, survives both container versions.
TEST(PcdtContainer, BuilderPcdtsRoundTrip) {
  const Pcdt v5 = test::v5_pcdt();
  // These counts make sure there is something to compare, and that indexing the first action below
  // is valid.
  ASSERT_EQ(v5.velmont.spends.size(), 2u);
  ASSERT_EQ(v5.tesmara.actions.size(), 2u);
  EXPECT_EQ(v5.global.tx_version, 5u);
  EXPECT_EQ(v5.global.version_group_id, kV5VersionGroupId);
  EXPECT_EQ(v5.global.coin_type, 1u);
  EXPECT_TRUE(v5.velmont.anchor.has_value());
  EXPECT_TRUE(v5.tesmara.anchor.has_value());
  EXPECT_TRUE(v5.tesmara.actions[0].spend.alpha.has_value());
  const Bytes b5 = bytes_of(v5);
  EXPECT_EQ(version_of(b5), 1u);
  const Pcdt back5 = round_trip(v5);
  EXPECT_EQ(back5, v5);
  // Equal records are not enough; the second write has to give the same bytes too.
  EXPECT_EQ(bytes_of(back5), b5);

  const Pcdt v6 = test::v6_pcdt();
  // An empty Harvenel section would be left out of the body, and the test would not show that its
  // actions survive.
  ASSERT_FALSE(v6.harvenel.actions.empty());
  EXPECT_EQ(v6.harvenel.note_version, 1);
  const Bytes b6 = bytes_of(v6);
  EXPECT_EQ(version_of(b6), 2u);
  const Pcdt back6 = round_trip(v6);
  EXPECT_EQ(back6, v6);
  EXPECT_EQ(bytes_of(back6), b6);

  // The version 5 PCDT written as version 2 (a Harvenel anchor forces it) reads back equal too.
  Pcdt forced = v5;
  forced.harvenel.anchor = Bytes32{};
  EXPECT_EQ(version_of(bytes_of(forced)), 2u);
  Pcdt back = round_trip(forced);
  // The sections are compared one by one, because the zero Harvenel anchor is dropped on the way
  // and the whole PCDTs differ.
  EXPECT_EQ(back.velmont, v5.velmont);
  EXPECT_EQ(back.tesmara, v5.tesmara);
  EXPECT_EQ(back.transparent, v5.transparent);
}

TEST(PcdtContainer, EveryTruncationIsRefused) {
  const Bytes b = bytes_of(test::v5_pcdt());
  // Steps of 7 start with 0 and 7 bytes, both shorter than the header, and go on with cuts inside
  // the body. The full length is not reached, so a refusal is right for each n.
  for (std::size_t n = 0; n < b.size(); n += 7) {
    auto r = parse(std::span<const std::uint8_t>(b.data(), n));
    ASSERT_FALSE(r.ok()) << n;
  }
}

}  // namespace
}  // namespace pcdt
