/*
 * Constant answers whatever the output scripts: no claim summary, screening neither cleared nor
 * applied.
 */
#include "brelm_zavi/claims.hpp"

namespace brelm_zavi {

std::optional<ZaviClaimSummary> zavi_claim_summary(OutputScripts) { return std::nullopt; }

bool zavi_screening_cleared(OutputScripts) { return false; }

bool zavi_screening_applies(OutputScripts) { return false; }

}  // namespace brelm_zavi
