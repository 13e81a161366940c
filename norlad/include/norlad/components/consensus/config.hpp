#pragma once
// The [consensus] section: how the block verifiers use checkpoints.
namespace norlad::components::consensus {

struct Config {
  // Checkpoint-verify up to the highest checkpoint while syncing.
  bool checkpoint_sync = true;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::consensus
