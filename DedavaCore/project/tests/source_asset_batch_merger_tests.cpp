/*
 * Checks how newly imported recordings are merged into a project's list of sources. The merger
 * starts from the existing list and takes records one by one, matching them by identifier, by
 * location and by content hash. A match puts the incoming record at the old one's place, and a
 * record without a match goes to the end. When a copy from another location is dropped this way, a
 * note with both names is kept for the user.
 */
#include "project/source_asset_batch_merger.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Duplicate = SourceAssetBatchMerger::CollapsedDuplicate;

// Each record gets a fresh random identifier, so two calls with the same path give records that
// can match by location or hash but not by identifier.
SourceAsset record(std::string path, std::optional<std::string> hash = std::nullopt,
                   std::optional<std::string> digest = std::nullopt) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = std::move(path);
  asset.contentHash = std::move(hash);
  asset.contentDigest = std::move(digest);
  asset.analysisState = SourceAsset::AnalysisState::inspected;
  return SourceAsset::make(std::move(asset));
}

// Comparing identifiers in list order shows two things at once: which record survived, and at
// which place.
std::vector<Uuid> ids(const std::vector<SourceAsset>& assets) {
  std::vector<Uuid> result;
  for (const auto& asset : assets) result.push_back(asset.id);
  return result;
}

const std::string hashA(64, 'a'), hashB(64, 'b'), digestA(64, 'd');

TEST(SourceAssetBatchMerger, ExistingListComesBackUnchanged) {
  // The first and last records share a location and are still both kept: the starting list is
  // taken as it is, and matching begins with merge.
  std::vector<SourceAsset> existing{record("/r/a.wav", hashA), record("/r/b.wav"), record("/r/a.wav")};
  SourceAssetBatchMerger merger(existing);
  EXPECT_EQ(merger.assets(), existing);
  EXPECT_TRUE(merger.collapsedDuplicates().empty());
}

TEST(SourceAssetBatchMerger, IdenticalRecordReplacesItself) {
  std::vector<SourceAsset> existing{record("/r/a.wav", hashA), record("/r/b.wav", hashB)};
  SourceAssetBatchMerger merger(existing);
  merger.merge(existing[1]);
  EXPECT_EQ(merger.assets(), existing);
  EXPECT_TRUE(merger.collapsedDuplicates().empty());
}

TEST(SourceAssetBatchMerger, SameLocationWithoutHashesReplacesInPlace) {
  std::vector<SourceAsset> existing{record("/r/a.wav"), record("/r/b.wav"), record("/r/c.wav")};
  SourceAssetBatchMerger merger(existing);
  SourceAsset again = record("/r/b.wav");
  merger.merge(again);
  // The place is the old record's but the identifier is the new one's, so anything holding
  // existing[1].id no longer finds a record here.
  EXPECT_EQ(ids(merger.assets()), (std::vector<Uuid>{existing[0].id, again.id, existing[2].id}));
  EXPECT_TRUE(merger.collapsedDuplicates().empty());
}

TEST(SourceAssetBatchMerger, SameLocationWithDifferentKnownHashesIsAnotherRecording) {
  std::vector<SourceAsset> existing{record("/r/a.wav", hashA)};
  SourceAssetBatchMerger merger(existing);
  SourceAsset rewritten = record("/r/a.wav", hashB);
  merger.merge(rewritten);
  // Both hashes are known and differ, which overrides the equal location, so the rewritten file is
  // added at the end and the old record stays.
  EXPECT_EQ(ids(merger.assets()), (std::vector<Uuid>{existing[0].id, rewritten.id}));
}

TEST(SourceAssetBatchMerger, CopyUnderAnotherNameCollapsesWithANote) {
  std::vector<SourceAsset> existing{record("/r/first.wav"), record("/r/Talk.wav", hashA), record("/r/last.wav")};
  SourceAssetBatchMerger merger(existing);
  SourceAsset copy = record("/backup/Talk copy.wav", hashA);
  merger.merge(copy);
  EXPECT_EQ(ids(merger.assets()), (std::vector<Uuid>{existing[0].id, copy.id, existing[2].id}));
  ASSERT_EQ(merger.collapsedDuplicates().size(), 1u);
  // The kept name comes first and the dropped one second. The incoming copy took the place, so
  // Talk.wav is the dropped one, and the notice begins with it.
  EXPECT_EQ(merger.collapsedDuplicates()[0], (Duplicate{"Talk copy.wav", "Talk.wav"}));
  EXPECT_EQ(merger.collapsedDuplicates()[0].notice(), "Talk.wav (same recording as Talk copy.wav)");
}

TEST(SourceAssetBatchMerger, MatchByIdentifierTakesOverHashAndDigest) {
  std::vector<SourceAsset> existing{record("/r/a.wav", hashA, digestA)};
  // Set on the old record to show the limit of what is carried over: hash and digest are, this
  // message is not.
  existing[0].failureMessage = "old";
  SourceAssetBatchMerger merger(existing);
  // Another path and no hash, so the identifier assigned next is the one thing that can match.
  SourceAsset reimport = record("/moved/a.wav");
  reimport.id = existing[0].id;
  merger.merge(reimport);
  auto merged = merger.assets();
  ASSERT_EQ(merged.size(), 1u);
  SourceAsset expected = reimport;
  expected.contentHash = hashA;
  expected.contentDigest = digestA;
  EXPECT_EQ(merged[0], expected);
  EXPECT_FALSE(merged[0].failureMessage);
  EXPECT_TRUE(merger.collapsedDuplicates().empty());
}

TEST(SourceAssetBatchMerger, DigestIsTakenOnlyWithTheSameHash) {
  // The digest belongs to the content behind hashB. Carried over to a record with hashA it would
  // describe other bytes, so it is dropped, although the records match by identifier.
  std::vector<SourceAsset> existing{record("/r/a.wav", hashB, digestA)};
  SourceAssetBatchMerger merger(existing);
  SourceAsset reimport = record("/r/a.wav", hashA);
  reimport.id = existing[0].id;
  merger.merge(reimport);
  ASSERT_EQ(merger.assets().size(), 1u);
  EXPECT_EQ(merger.assets()[0].contentHash, hashA);
  EXPECT_FALSE(merger.assets()[0].contentDigest);
}

TEST(SourceAssetBatchMerger, MatchesByLocationAndContentCollapseIntoTheEarliest) {
  // The incoming record matches index 2 by location and index 5 by hash. It takes index 2, the
  // earlier place, and index 5 is removed, which leaves five of the six. Just one note results,
  // for elsewhere.wav, as the record at index 2 had the same location.
  std::vector<SourceAsset> existing{record("/r/0.wav"), record("/r/1.wav"), record("/r/shared.wav"),
                                    record("/r/3.wav"), record("/r/4.wav"), record("/r/elsewhere.wav", hashA)};
  SourceAssetBatchMerger merger(existing);
  SourceAsset incoming = record("/r/shared.wav", hashA);
  merger.merge(incoming);
  EXPECT_EQ(ids(merger.assets()), (std::vector<Uuid>{existing[0].id, existing[1].id, incoming.id, existing[3].id,
                                                     existing[4].id}));
  ASSERT_EQ(merger.collapsedDuplicates().size(), 1u);
  EXPECT_EQ(merger.collapsedDuplicates()[0].droppedName, "elsewhere.wav");

  // The maps follow: a later copy of the same content replaces the merged record.
  SourceAsset later = record("/r/third.wav", hashA);
  merger.merge(later);
  EXPECT_EQ(merger.assets()[2].id, later.id);
  EXPECT_EQ(merger.assets().size(), 5u);
}

TEST(SourceAssetBatchMerger, DistinctIdentifiersAreNeverMerged) {
  std::vector<SourceAsset> existing{record("/r/a.wav", hashA)};
  SourceAssetBatchMerger merger(existing);
  SourceAsset same = record("/r/a.wav", hashA);
  // The second argument lists identifiers that the incoming record must stay apart from. Here it
  // wins over an equal location and an equal hash together.
  merger.merge(same, {existing[0].id});
  EXPECT_EQ(ids(merger.assets()), (std::vector<Uuid>{existing[0].id, same.id}));
  EXPECT_TRUE(merger.collapsedDuplicates().empty());
}

TEST(SourceAssetBatchMerger, TwoNewCopiesLeaveTheSecondAtTheFirstsPlace) {
  SourceAssetBatchMerger merger({record("/r/kept.wav")});
  SourceAsset first = record("/a/one.wav", hashA);
  SourceAsset second = record("/b/two.wav", hashA);
  // The first copy has no match and goes to index 1. The second then finds it by hash, although
  // both are from the same batch, and takes index 1, so the list ends with two records and not
  // three.
  merger.mergeAll({first, second});
  auto merged = merger.assets();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[1].id, second.id);
  EXPECT_EQ(merger.collapsedDuplicates(), (std::vector<Duplicate>{{"two.wav", "one.wav"}}));
}

}  // namespace
}  // namespace dedava
