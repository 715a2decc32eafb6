#include "holdings.h"

namespace d88 {

namespace {

constexpr Holding K = Holding::Kept;
constexpr Holding R = Holding::Refused;
constexpr Holding S = Holding::Said;

// A flat image holds each sector's bytes at the place its number gives and
// nothing else (see flat_image.h). A D88 holds every record as stored. A
// merged D88 holds the records the dumps agree on best; what no dump held
// well is said by the merge's report.
//
//                                                 raw  FDI  D88  merged
const FeatureRow kRows[kFeatures] = {
    {Feature::Density, "density", {R, R, K, K}},
    {Feature::DeletedMark, "deleted-data mark", {R, R, K, K}},
    {Feature::Status, "status", {R, R, K, K}},
    {Feature::IdNotPlace, "ID not matching its place", {R, R, K, K}},
    {Feature::DuplicateId, "duplicate ID", {R, R, K, K}},
    {Feature::Numbering, "sector numbers other than 1..S", {R, R, K, K}},
    {Feature::MixedTrack, "mixed sizes or counts in a track", {R, R, K, K}},
    {Feature::ShortRecord, "record shorter than its size code", {R, R, K, K}},
    {Feature::LongRecord, "record longer than its size code", {R, R, K, K}},
    {Feature::MissingSector, "missing sector", {R, R, K, S}},
    {Feature::MissingTrack, "missing track", {R, R, K, K}},
    // A flat image takes the extra cylinders, but its size is then no
    // common geometry's: said.
    {Feature::TrackPastGeometry, "track past the geometry", {S, S, K, K}},
    // A flat image holds one disk, chosen among the first 64 by --disk:
    // the disks after are said. --split writes each; a copy keeps them.
    {Feature::DiskPast64, "disk past the 64th", {S, S, K, S}},
    // Taken out alone, a disk whose size field is too small loses the
    // tracks past it: refused (--fix sets the field to cover them). A
    // merge reads each dump's disks as their size fields place them, and
    // so loses them too.
    {Feature::SizeField, "size field too small", {R, R, R, R}},
};

}  // namespace

const FeatureRow* FeatureTable() { return kRows; }

Holding HoldingOf(Feature feature, Output output) {
    return kRows[static_cast<std::int32_t>(feature)].holding[static_cast<std::int32_t>(output)];
}

const char* FeatureName(Feature feature) { return kRows[static_cast<std::int32_t>(feature)].name; }

const char* OutputName(Output output) {
    switch (output) {
        case Output::Raw: return "raw";
        case Output::Fdi: return "FDI";
        case Output::OneDisk: return "D88";
        case Output::Merged: return "merged D88";
    }
    return "";
}

}  // namespace d88
