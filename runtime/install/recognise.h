#pragma once

#include "runtime/install/manifest.h"
#include "runtime/install/result.h"
#include "runtime/install/source.h"

// Making sure an opened source holds the release this build runs, with every file of the
// manifest present at its size.
namespace install {

// The build's manifest whose default.xex matches the source's, else manifest itself.
const Manifest* ManifestForSource(DiscSource& source, const Manifest* manifest);

// Recognises the game from the source's default.xex; report (optional) receives what was read.
Result Recognise(DiscSource& source, const Manifest* manifest, DefaultXexInfo* report = nullptr);

// Recognition, then every manifest row present with its size (data files are not hashed).
Result CheckComplete(DiscSource& source, const Manifest* manifest);

}  // namespace install
