// tests/runtime/ZelCompositionDiff_test.cc
#include "runtime/ZelCompositionDiff.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A file that can't be opened yields an empty string, not an error, so a wrong path shows up as a
// failed expectation in the test that uses the text.
std::string readFixture(const char *name)
{
	std::ifstream file(std::string(ZEL_STRUCTURES_FIXTURES) + "/" + name);
	std::stringstream text;
	text << file.rdbuf();
	return text.str();
}

// One lookup in one diff, with the expected answer, element and message.
struct FindCase
{
	const char *name;
	// The word "fixture" stands for the contents of two-entry-diff.json; any other text is the
	// diff itself.
	const char *diff; // null: no diff held
	const char *compositionIdentifier;
	const char *nodeIdentifier;
	// As the cases use them: 0 without a diff, 1 for a node the diff doesn't name, 2 added, 3
	// removed, 4 replaced.
	int classification;
	// The member that the handed-out element must have, or null when none is handed out.
	const char *replaceObjectMember;
	// With null, standard error must stay entirely empty, so unexpected messages fail the case
	// too.
	const char *logged; // part of a message expected on standard error, or null
};

// GoogleTest prints parameters through this operator, so a failure shows the case's name and not
// the raw bytes of the struct.
std::ostream &operator<<(std::ostream &stream, const FindCase &findCase)
{
	return stream << findCase.name;
}

class FindNode : public testing::TestWithParam<FindCase> {};

TEST_P(FindNode, ClassifiesTheNodeAndHandsOutItsElement)
{
	const FindCase &findCase = GetParam();
	ZelCompositionDiff diff;
	std::string text = findCase.diff ? findCase.diff : "";
	if (text == "fixture")
		text = readFixture("two-entry-diff.json");
	// The heap copy is handed over; the test doesn't free it. Without a diff, setDiff isn't called
	// at all, which leaves the object in its initial state.
	if (findCase.diff)
		diff.setDiff(strdup(text.c_str()));

	json_object *replaceObject = nullptr;
	testing::internal::CaptureStderr();
	int classification = diff.findNode(findCase.compositionIdentifier, findCase.nodeIdentifier, &replaceObject);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(classification, findCase.classification);
	if (findCase.logged)
		EXPECT_NE(log.find(findCase.logged), std::string::npos) << log;
	else
		EXPECT_EQ(log, "");

	if (findCase.replaceObjectMember) {
		ASSERT_NE(replaceObject, nullptr);
		// A null value pointer makes this a mere test for presence.
		EXPECT_TRUE(json_object_object_get_ex(replaceObject, findCase.replaceObjectMember, nullptr));
	} else
		EXPECT_EQ(replaceObject, nullptr);
	// The caller releases the reference it was handed. json-c accepts null here, so cases without
	// an element need no branch.
	json_object_put(replaceObject);

	// The two questions agree with the classification.
	int c = classification;
	// These calls search the diff again and may repeat its messages, so the output is captured and
	// dropped.
	testing::internal::CaptureStderr();
	// Without a diff (0) both questions answer yes: while a composition starts or stops, all its
	// nodes count as coming and going. An added node (2) is not being removed, and a removed one
	// (3) is not being added.
	EXPECT_EQ(diff.isNodeBeingRemovedOrReplaced(findCase.compositionIdentifier, findCase.nodeIdentifier, nullptr),
		c == 0 || c == 3 || c == 4);
	EXPECT_EQ(diff.isNodeBeingAddedOrReplaced(findCase.compositionIdentifier, findCase.nodeIdentifier, nullptr),
		c == 0 || c == 2 || c == 4);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(diff.isCompositionStartingOrStopping(), findCase.diff == nullptr);
}

// The order of elements doesn't decide between kinds: add wins over remove, and remove over
// replace. When remove wins, the replace element is still handed out. Between two replace elements
// the later one counts: in LaterElementWins, Top/B matches the "with" of the first and the
// "replace" of the second, and the element handed out is the one with "ports". Text that doesn't
// parse or isn't an array is logged and then treated as naming nothing; unusable elements are
// passed over silently.
INSTANTIATE_TEST_SUITE_P(Cases, FindNode, testing::Values(
	FindCase{"NoDiff", nullptr, "Top", "AllowChanges2", 0, nullptr, nullptr},
	FindCase{"FixtureReplacedBySameIdentifier", "fixture", "Top", "AllowChanges2", 4, "ports", nullptr},
	FindCase{"FixtureAddedInSubcomposition", "fixture", "Top__Sub", "Extra", 2, nullptr, nullptr},
	FindCase{"FixtureNamedNowhere", "fixture", "Top", "Sub", 1, nullptr, nullptr},
	FindCase{"AddBeatsRemove", R"([{"remove": "Top/X"}, {"add": "Top/X"}])", "Top", "X", 2, nullptr, nullptr},
	FindCase{"RemoveBeatsReplace", R"([{"replace": "Top/X"}, {"remove": "Top/X"}])", "Top", "X", 3, "replace", nullptr},
	FindCase{"WithSide", R"([{"replace": "Top/A", "with": "Top/B"}])", "Top", "B", 4, "with", nullptr},
	FindCase{"LaterElementWins", R"([{"replace": "Top/A", "with": "Top/B"}, {"replace": "Top/B", "ports": []}])",
		"Top", "B", 4, "ports", nullptr},
	FindCase{"PathOfSubcomposition", R"([{"remove": "Top/S1/S2/N"}])", "Top__S1__S2", "N", 3, nullptr, nullptr},
	FindCase{"PathIsExact", R"([{"remove": "Top/N2"}, {"remove": "top/N"}])", "Top", "N", 1, nullptr, nullptr},
	FindCase{"DoesNotParse", "[{\"add\": ", "Top", "X", 1, nullptr, "Couldn't parse the composition diff: [{\"add\": "},
	FindCase{"NotAnArray", R"({"add": "Top/X"})", "Top", "X", 1, nullptr, "The composition diff is not an array of changes"},
	FindCase{"ElementsNotObjects", R"([1, null, "Top/X", ["Top/X"]])", "Top", "X", 1, nullptr, nullptr},
	FindCase{"MemberNotAString", R"([{"add": ["Top/X"], "remove": {"p": "Top/X"}, "with": 4}])", "Top", "X", 1, nullptr,
		nullptr},
	FindCase{"EmptyArray", "[]", "Top", "X", 1, nullptr, nullptr}));

// One replace element and one port name, with the answers of both port questions and the values
// the two output strings must end up with.
struct ReplacementCase
{
	const char *name;
	const char *element;
	const char *portName;
	bool isBeingReplaced;
	bool isReplacingAnother;
	// Expected after the call; "Caller" means that the function left the caller's value alone.
	const char *oldNodeIdentifier;
	const char *oldPortIdentifier;
};

std::ostream &operator<<(std::ostream &stream, const ReplacementCase &replacementCase)
{
	return stream << replacementCase.name;
}

class PortReplacement : public testing::TestWithParam<ReplacementCase> {};

TEST_P(PortReplacement, AnswersFromThePortsMappings)
{
	const ReplacementCase &replacementCase = GetParam();
	json_object *element = json_tokener_parse(replacementCase.element);
	// Looks for the port on the old side, among the "map" names, whereas the next call looks on
	// the new side, among the "to" names.
	EXPECT_EQ(ZelCompositionDiff::isPortBeingReplaced(replacementCase.portName, element), replacementCase.isBeingReplaced);
	// Recognisable starting values, so that the checks below can tell an untouched output from a
	// written one.
	std::string oldNodeIdentifier = "Caller";
	std::string oldPortIdentifier = "untouched";
	EXPECT_EQ(ZelCompositionDiff::isPortReplacingAnother(replacementCase.portName, element, oldNodeIdentifier,
				  oldPortIdentifier),
		replacementCase.isReplacingAnother);
	// The node is taken from "replace" even when no port matches, while the port identifier is
	// written only on a match: AIsReplacedNotReplacing ends with "Old" and "untouched".
	EXPECT_EQ(oldNodeIdentifier, replacementCase.oldNodeIdentifier);
	EXPECT_EQ(oldPortIdentifier, replacementCase.oldPortIdentifier);
	// Neither call takes over the element, so it is released once, here.
	json_object_put(element);
}

// In AToB, "Top__x/Old" gives the node "Old" and the mapping from a to b gives the old port
// "Old__a". A missing "map" counts as an empty name, hence "Old__". Without "replace" the port is
// joined to the node the caller passed in, giving "Caller__a". Values of the wrong JSON type are
// treated as absent.
INSTANTIATE_TEST_SUITE_P(Cases, PortReplacement, testing::Values(
	ReplacementCase{"SameName", R"({"replace": "Top/AllowChanges2", "with": "Top/AllowChanges2", "ports": [{"map": "value", "to": "value"}]})",
		"value", true, true, "AllowChanges2", "AllowChanges2__value"},
	ReplacementCase{"AToB", R"({"replace": "Top__x/Old", "ports": [{"map": "a", "to": "b"}]})", "b", false, true, "Old",
		"Old__a"},
	ReplacementCase{"AIsReplacedNotReplacing", R"({"replace": "Top/Old", "ports": [{"map": "a", "to": "b"}]})", "a", true,
		false, "Old", "untouched"},
	ReplacementCase{"ToWithoutMap", R"({"replace": "Top/Old", "ports": [{"to": "b"}]})", "b", false, true, "Old", "Old__"},
	ReplacementCase{"FirstMatchingEntryWins", R"({"replace": "Top/Old", "ports": [{"map": "x", "to": "b"}, {"map": "y", "to": "b"}]})",
		"b", false, true, "Old", "Old__x"},
	ReplacementCase{"NoPorts", R"({"replace": "Top/Old"})", "a", false, false, "Old", "untouched"},
	ReplacementCase{"NoReplaceKeepsCallersNode", R"({"with": "Top/New", "ports": [{"map": "a", "to": "b"}]})", "b", false,
		true, "Caller", "Caller__a"},
	ReplacementCase{"PortsNotAnArray", R"({"replace": "Top/Old", "ports": {"map": "a", "to": "a"}})", "a", false, false,
		"Old", "untouched"},
	ReplacementCase{"EntriesNotObjectsOrNotStrings", R"({"replace": 7, "ports": [3, null, {"map": 1, "to": ["a"]}]})", "a",
		false, false, "Caller", "untouched"},
	ReplacementCase{"NotAnObject", R"(["replace"])", "a", false, false, "Caller", "untouched"}));

TEST(CompositionDiff, ConvertsBetweenIdentifiersAndPaths)
{
	EXPECT_EQ(ZelCompositionDiff::convertIdentifierToPath("Top", "ImageWithShadertoy"), "Top/ImageWithShadertoy");
	EXPECT_EQ(ZelCompositionDiff::convertIdentifierToPath("Top__S1__S2", "N"), "Top/S1/S2/N");
	// Pairs of underscores are replaced from the left, so of three the last one remains.
	EXPECT_EQ(ZelCompositionDiff::convertIdentifierToPath("a___b", "N"), "a/_b/N");
	EXPECT_EQ(ZelCompositionDiff::convertIdentifierToPath("a____b", "N"), "a//b/N");
	EXPECT_EQ(ZelCompositionDiff::joinPortIdentifier("PublishedInputs", "height"), "PublishedInputs__height");

	// A path without a slash leaves both outputs as they were, so the caller's values survive.
	std::string composition = "before", node = "before";
	ZelCompositionDiff::convertPathToIdentifier("NoSlash", composition, node);
	EXPECT_EQ(composition, "before");
	EXPECT_EQ(node, "before");
	ZelCompositionDiff::convertPathToIdentifier("Top/S/N", composition, node);
	EXPECT_EQ(composition, "Top/S");  // its "/" stay: only the node identifier is wanted
	EXPECT_EQ(node, "N");
}

// The object holds a single text: a new one takes the place of the old, and null returns it to the
// state without a diff.
TEST(CompositionDiff, SetDiffReplacesAndClearsTheText)
{
	ZelCompositionDiff diff;
	diff.setDiff(strdup(R"([{"add": "Top/X"}])"));
	EXPECT_EQ(diff.findNode("Top", "X", nullptr), 2);
	diff.setDiff(strdup(R"([{"remove": "Top/X"}])"));
	// Had the first text been kept alongside, add would have beaten remove and the answer would
	// still be 2.
	EXPECT_EQ(diff.findNode("Top", "X", nullptr), 3);
	diff.setDiff(nullptr);
	EXPECT_TRUE(diff.isCompositionStartingOrStopping());
	EXPECT_EQ(diff.findNode("Top", "X", nullptr), 0);
}

}
