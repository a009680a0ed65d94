// tests/shards/ZelShard_test.cc: the shard arithmetic, the schedulers' environment, the plan of a
// re-run, and join's frame patterns.
#include "runner/shards/ZelJoin.h"
#include "runner/shards/ZelShard.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

namespace {

using zel::FrameRange;
using zel::FrameStep;
using zel::Shard;

// Frames left over after an even split go one each to the lowest indices. 10 frames over 3 shards
// give 4, 3 and 3, starting at 0, 4 and 7. The largest case works the same way: 10000000 over 3 is
// 3333333 with 1 left over, so index 2 starts at 2 * 3333333 + 1 = 6666667.
TEST(ShardRange, RangesAreContiguousCoverEveryFrameAndDifferByAtMostOne)
{
	struct Case {
		long frames, index, count;
		FrameRange range;
	} cases[] = {
		{24, 0, 4, {0, 6}}, {24, 3, 4, {18, 6}},
		{10, 0, 3, {0, 4}}, {10, 1, 3, {4, 3}}, {10, 2, 3, {7, 3}},
		{7, 6, 7, {6, 1}}, {1, 0, 1, {0, 1}}, {5, 0, 1, {0, 5}},
		{10000000, 2, 3, {6666667, 3333333}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(zel::shardRange(c.frames, {c.index, c.count}), c.range) << c.frames << " " << c.index << "/" << c.count;

	// The count stops at the number of frames because a split into more shards than frames is
	// refused. The cap of 30 only cuts the 101-frame sweep short.
	for (long frames : {1L, 2L, 7L, 24L, 101L})
		for (long count = 1; count <= frames && count <= 30; ++count) {
			// `next` is the first frame not covered yet. Comparing it with each range's start
			// catches gaps and overlaps alike, and its final value shows that no frame is left
			// over at the end.
			long next = 0, shortest = frames, longest = 0;
			for (long index = 0; index < count; ++index) {
				FrameRange range = zel::shardRange(frames, {index, count});
				EXPECT_EQ(range.first, next) << frames << " " << index << "/" << count;
				next += range.count;
				shortest = std::min(shortest, range.count);
				longest = std::max(longest, range.count);
			}
			EXPECT_EQ(next, frames);
			EXPECT_LE(longest - shortest, 1);
		}
}

TEST(ShardRange, RefusesMoreShardsThanFramesAndIndicesOutside)
{
	// Against 4 frames: one shard too many, an index equal to the count, a negative index, then a
	// count of zero and a negative one.
	for (Shard shard : {Shard{0, 5}, Shard{4, 4}, Shard{-1, 2}, Shard{0, 0}, Shard{0, -3}})
		EXPECT_THROW(zel::shardRange(4, shard), zel::RunnerError) << shard.index << "/" << shard.count;
	// The exception is caught by hand because its text matters too: it has to name the largest
	// count that would work, here the 3 frames.
	try {
		zel::shardRange(3, {0, 4});
		FAIL();
	} catch (const zel::RunnerError &error) {
		EXPECT_NE(std::string(error.what()).find("at most 3 shards"), std::string::npos) << error.what();
	}
}

TEST(ParseShard, TakesKOfNOrAuto)
{
	// The parentheses around the braced Shard keep the preprocessor from splitting the macro's
	// arguments at its comma.
	EXPECT_EQ(zel::parseShard("0/4"), (Shard{0, 4}));
	EXPECT_EQ(zel::parseShard("3/4"), (Shard{3, 4}));
	// "auto" is a valid answer without a shard, so it gives nullopt instead of throwing; only the
	// exact lower-case word counts.
	EXPECT_EQ(zel::parseShard("auto"), std::nullopt);
	for (const char *wrong : {"", "4/4", "-1/4", "1/0", "1", "1/", "/4", "a/4", "1/4x", " 1/4", "1/4/5", "1.0/4",
			 "99999999999999999999/4", "AUTO"})
		EXPECT_THROW(zel::parseShard(wrong), zel::RunnerError) << wrong;
}

// The Slurm index is the task id less the array's minimum, so task 1 of an array from 1 to 3 is
// shard 0 of 3. That holds only for an unbroken range: ids 1 to 5 with a count of 3 have gaps and
// are refused, as is a step of 2. The Kubernetes index is used as it is, and its count comes from
// `shards`, from the variable named by `countVariable`, or from both when they agree.
TEST(ShardFromEnvironment, ReadsSlurmArraysAndIndexedJobsAndRefusesWhatDisagrees)
{
	using Variables = std::map<std::string, std::string>;
	struct Case {
		const char *name;
		Variables variables;
		std::optional<long> shards;
		std::string countVariable;
		std::optional<Shard> expected;  // nothing: refused
		const char *named = "";         // a part of the message
	} cases[] = {
		{"slurm from 0", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
			{}, "", Shard{2, 4}},
		{"slurm from 1", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "3"},
			{"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_STEP", "1"}}, {}, "", Shard{0, 3}},
		{"slurm agreeing --shards", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"},
			{"SLURM_ARRAY_TASK_COUNT", "2"}}, 2, "", Shard{0, 2}},
		{"slurm contradicting --shards", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"},
			{"SLURM_ARRAY_TASK_COUNT", "2"}}, 3, "", std::nullopt, "contradicts SLURM_ARRAY_TASK_COUNT"},
		{"slurm without count", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}}, {}, "", std::nullopt,
			"SLURM_ARRAY_TASK_COUNT is not set"},
		{"slurm without min", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}, {}, "", std::nullopt,
			"SLURM_ARRAY_TASK_MIN"},
		{"slurm task past the count", {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"},
			{"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, "", std::nullopt, "outside 0 to 3"},
		{"slurm with a step", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "6"},
			{"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_STEP", "2"}}, {}, "", std::nullopt, "step 2"},
		{"slurm list with gaps", {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"},
			{"SLURM_ARRAY_TASK_MAX", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, {}, "", std::nullopt, "plain range"},
		{"slurm not a number", {{"SLURM_ARRAY_TASK_ID", "two"}, {"SLURM_ARRAY_TASK_MIN", "0"},
			{"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, "", std::nullopt, "\"two\", not a whole number"},
		{"kubernetes --shards", {{"JOB_COMPLETION_INDEX", "3"}}, 4, "", Shard{3, 4}},
		{"kubernetes variable", {{"JOB_COMPLETION_INDEX", "0"}, {"SHARDS", "2"}}, {}, "SHARDS", Shard{0, 2}},
		{"kubernetes variable and --shards agree", {{"JOB_COMPLETION_INDEX", "1"}, {"SHARDS", "2"}}, 2, "SHARDS",
			Shard{1, 2}},
		{"kubernetes variable contradicts --shards", {{"JOB_COMPLETION_INDEX", "1"}, {"SHARDS", "3"}}, 2, "SHARDS",
			std::nullopt, "contradicts SHARDS=3"},
		{"kubernetes variable unset", {{"JOB_COMPLETION_INDEX", "1"}}, {}, "SHARDS", std::nullopt, "SHARDS is not set"},
		{"kubernetes without a count", {{"JOB_COMPLETION_INDEX", "1"}}, {}, "", std::nullopt, "--shards N"},
		{"kubernetes index past the count", {{"JOB_COMPLETION_INDEX", "4"}}, 4, "", std::nullopt, "outside 0 to 3"},
		{"kubernetes empty index", {{"JOB_COMPLETION_INDEX", ""}}, 4, "", std::nullopt, "not a whole number"},
		{"slurm huge numbers", {{"SLURM_ARRAY_TASK_ID", "9223372036854775807"}, {"SLURM_ARRAY_TASK_MIN", "-9223372036854775807"},
			{"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, "", std::nullopt, "not a whole number from 0"},
		{"slurm negative min", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "-1"},
			{"SLURM_ARRAY_TASK_COUNT", "4"}}, {}, "", std::nullopt, "SLURM_ARRAY_TASK_MIN is \"-1\""},
		{"kubernetes zero shards", {{"JOB_COMPLETION_INDEX", "0"}}, 0, "", std::nullopt, "1 or more"},
		{"both schedulers", {{"JOB_COMPLETION_INDEX", "0"}, {"SLURM_ARRAY_TASK_ID", "0"}}, 2, "", std::nullopt, "both"},
		{"neither", {{"SLURM_JOB_ID", "7"}}, 2, "", std::nullopt, "neither"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Stands in for the process environment, so the variables of a real scheduler can't leak
		// into a case. As with getenv, an unset variable is a null pointer; the other pointers
		// stay valid as long as the case's map does.
		auto lookup = [&](const char *name) -> const char * {
			auto found = c.variables.find(name);
			return found == c.variables.end() ? nullptr : found->second.c_str();
		};
		if (c.expected) {
			EXPECT_EQ(zel::shardFromEnvironment(lookup, c.shards, c.countVariable), *c.expected);
			continue;
		}
		try {
			zel::shardFromEnvironment(lookup, c.shards, c.countVariable);
			// Not FAIL(), which would return from the test and leave the remaining cases
			// unchecked.
			ADD_FAILURE() << "accepted";
		} catch (const zel::RunnerError &error) {
			EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
		}
	}
}

// With feedback, a present frame before the last missing one is rolled, not skipped, since later
// frames build on it. With frames 1 and 3 of 5 missing, 0 and 2 are rolled, 1 and 3 written, and 4
// skipped because nothing missing follows it. Without feedback, 0 and 2 are skipped too.
TEST(PlanFrames, SkipsPresentFramesAndRollsFeedbackUpToTheLastMissingOne)
{
	constexpr FrameStep w = FrameStep::write, r = FrameStep::roll, s = FrameStep::skip;
	struct Case {
		std::vector<bool> present;
		bool feedback;
		std::vector<FrameStep> steps;
	} cases[] = {
		{{false, false, false}, true, {w, w, w}},
		{{true, true, true}, true, {s, s, s}},
		{{true, false, true, false, true}, false, {s, w, s, w, s}},
		{{true, false, true, false, true}, true, {r, w, r, w, s}},
		{{true, true, false}, true, {r, r, w}},
		{{false, true, true}, true, {w, s, s}},
		{{}, true, {}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(zel::planFrames(c.present, c.feedback), c.steps);
}

TEST(JoinPattern, ParsesMatchesAndFormatsAsFfmpegReadsThem)
{
	zel::JoinPattern pattern = zel::parseJoinPattern("out/frames/f%05d.png");
	EXPECT_EQ(pattern.folder, "out/frames");
	EXPECT_EQ(pattern.format(42), "out/frames/f00042.png");
	// The width is a minimum: a number with more than five digits is written whole, and match()
	// has to accept it.
	EXPECT_EQ(pattern.format(1234567), "out/frames/f1234567.png");
	long frame = -1;
	EXPECT_TRUE(pattern.match("f00042.png", frame));
	EXPECT_EQ(frame, 42);
	EXPECT_TRUE(pattern.match("f1234567.png", frame));
	// A name matches only if format() could have produced it. "f000042.png" is refused because 42
	// is padded to five digits, not six; the last name holds a number too large for a long.
	for (const char *other : {"f0042.png", "f000042.png", "f00042.png.part", "g00042.png", "f-0042.png", "f.png",
			 "f+0042.png", "f0004a.png", "f99999999999999999999.png"})
		EXPECT_FALSE(pattern.match(other, frame)) << other;

	// A doubled percent sign stands for one literal sign, and a pattern without a slash belongs to
	// the current folder. Without a width there is no padding, so "012" can't be frame 12.
	zel::JoinPattern plain = zel::parseJoinPattern("100%%_%d.png");
	EXPECT_EQ(plain.folder, ".");
	EXPECT_EQ(plain.format(7), "100%_7.png");
	EXPECT_TRUE(plain.match("100%_12.png", frame));
	EXPECT_FALSE(plain.match("100%_012.png", frame));
	EXPECT_EQ(zel::parseJoinPattern("/f%d").folder, "/");

	// Exactly one frame number is needed, in the file name and not in the folder, written as %d or
	// with a zero-padded width such as %05d.
	for (const char *wrong : {"f.png", "f%d%d.png", "f%5d.png", "f%s.png", "f%123d.png", "f%", "d%02d/f%d.png",
			 "f%ld.png"})
		EXPECT_THROW(zel::parseJoinPattern(wrong), zel::RunnerError) << wrong;
}

TEST(JoinPattern, MissingFramesAreTheGapsBetweenFirstAndLast)
{
	using Runs = std::vector<std::pair<long, long>>;
	EXPECT_EQ(zel::missingFrames({}), Runs{});
	EXPECT_EQ(zel::missingFrames({5}), Runs{});
	EXPECT_EQ(zel::missingFrames({3, 4, 5}), Runs{});
	// Each pair holds the first and last missing frame, both included: between 3 and 7 that is 4
	// to 6, and a single gap repeats its number.
	EXPECT_EQ(zel::missingFrames({0, 2, 3, 7, 9}), (Runs{{1, 1}, {4, 6}, {8, 8}}));
}

TEST(FfmpegProgress, ReadsFramesAndTheEnd)
{
	zel::FfmpegProgress progress;
	// The malformed frame lines come after "frame=12" on purpose: they must leave the last good
	// number in place, not reset it.
	for (const char *line : {"frame=12", "fps=0.0", "out_time=00:00:00.4", "progress=continue", "frame=x", "frame=",
			 "frame=-3", "nonsense", ""})
		progress.readLine(line);
	EXPECT_EQ(progress.frame, 12);
	EXPECT_FALSE(progress.ended);
	progress.readLine("frame=24");
	progress.readLine("progress=end");
	EXPECT_EQ(progress.frame, 24);
	EXPECT_TRUE(progress.ended);
}

}  // namespace
