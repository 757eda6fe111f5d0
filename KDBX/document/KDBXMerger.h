#pragma once

#include "KDBX/document/KDBXBaseSnapshot.h"
#include "KDBX/document/KDBXMergeReport.h"

namespace kdbx {

class KDBXDatabase;

// The work behind KDBXDatabase::merge (the rules are described there).
class KDBXMerger {
public:
    // `base` null: a two-way merge.
    KDBXMerger(KDBXDatabase& ours, const KDBXDatabase& theirs, const KDBXBaseSnapshot* base)
        : ours_(ours), theirs_(theirs), base_(base)
    {
    }

    KDBXMergeReport run();

private:
    KDBXDatabase& ours_;
    const KDBXDatabase& theirs_;
    const KDBXBaseSnapshot* base_;
};

} // namespace kdbx
