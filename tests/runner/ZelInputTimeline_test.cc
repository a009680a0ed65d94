// tests/runner/ZelInputTimeline_test.cc: timeline files read and replayed frame by frame.
#include "runner/session/ZelInputTimeline.h"

#include "runner/ZelRunnerError.h"

#include <gtest/gtest.h>

namespace {

// Reads the text and puts its events on frames, which the tests do before asking for any state.
// CSV text gets the name t.jsonl too, so its format has to be told from the content.
zel::InputTimeline placed(const std::string &text, double fps = 30, double scale = 1)
{
	zel::InputTimeline timeline(text, "t.jsonl");
	timeline.place(fps, scale);
	return timeline;
}

// Gives the error's text, or an empty string when nothing is thrown. No expected message is found
// in an empty string, so a bad line that is accepted fails its case. A wrong kind is reported
// without stopping, and the text is still compared.
std::string message(const std::string &text)
{
	try {
		placed(text);
	} catch (const zel::RunnerError &error) {
		EXPECT_EQ(error.kind(), zel::RunnerError::Kind::usage);
		return error.what();
	}
	return "";
}

TEST(InputTimeline, JsonLinesAndCsvGiveTheSameFrames)
{
	// Events are grouped by type, so frames do not rise through the file: the input at frame 1
	// stands after the key at frame 7.
	std::string json =
		"# a comment\n"
		"{\"type\": \"mouse\", \"frame\": 2, \"x\": 10, \"y\": 20, \"down\": true}\n"
		"\n"
		"{\"type\": \"mouse\", \"frame\": 4, \"x\": 30, \"y\": 5, \"down\": true}\n"
		"{\"type\": \"mouse\", \"frame\": 5, \"x\": 31, \"y\": 6, \"down\": false}\n"
		"{\"type\": \"key\", \"frame\": 3, \"code\": 65, \"down\": true}\n"
		"{\"type\": \"key\", \"time\": 0.2, \"code\": 32, \"down\": true}\n"
		"{\"type\": \"key\", \"frame\": 7, \"code\": 65, \"down\": false}\n"
		"{\"type\": \"input\", \"frame\": 1, \"name\": \"speed\", \"value\": 2.5}\n"
		"{\"type\": \"input\", \"frame\": 6, \"name\": \"label\", \"value\": \"a, b\"}\n";
	// Cells an event does not use stay empty, and down may be 1 as well as true. A value cell
	// holds JSON: the tripled quotes unfold to "a, b" with its quotes, and the comma inside does
	// not split the cell.
	std::string csv =
		"type,frame,time,x,y,down,code,name,value\n"
		"mouse,2,,10,20,true,,,\n"
		"mouse,4,,30,5,1,,,\n"
		"mouse,5,,31,6,false,,,\n"
		"key,3,,,,true,65,,\n"
		"key,,0.2,,,true,32,,\n"
		"key,7,,,,false,65,,\n"
		"input,1,,,,,,speed,2.5\n"
		"input,6,,,,,,label,\"\"\"a, b\"\"\"\n";
	// As a spreadsheet saves it, with a byte-order mark and line ends of two bytes.
	std::string saved = "\xEF\xBB\xBF";
	for (char c : csv)
		saved += c == '\n' ? std::string("\r\n") : std::string(1, c);
	zel::InputTimeline a = placed(json), b = placed(saved);
	// The last event is at frame 7, so frame 8 checks that both forms still agree once the events
	// have run out.
	for (long frame = 0; frame < 9; ++frame) {
		zel::TimelineState sa = a.at(frame), sb = b.at(frame);
		EXPECT_EQ(sa.mouse, sb.mouse) << frame;
		EXPECT_EQ(sa.mousePressed, sb.mousePressed) << frame;
		EXPECT_EQ(sa.keys, sb.keys) << frame;
		EXPECT_EQ(sa.values, sb.values) << frame;
	}
	EXPECT_EQ(a.at(0).mouse, (std::array<double, 4>{0, 0, 0, 0}));
	EXPECT_FALSE(a.at(1).mousePressed);
	// The press's frame has w positive; then w turns negative, z once the button is up.
	EXPECT_EQ(a.at(2).mouse, (std::array<double, 4>{10, 20, 10, 20}));
	EXPECT_EQ(a.at(3).mouse, (std::array<double, 4>{10, 20, 10, -20}));
	// No release came before this down, so it is a move and not a new press: x and y go to 30, 5
	// while z and w keep the press point, as 10 and -20.
	EXPECT_EQ(a.at(4).mouse, (std::array<double, 4>{30, 5, 10, -20}));
	EXPECT_EQ(a.at(5).mouse, (std::array<double, 4>{31, 6, -10, -20}));
	EXPECT_EQ(a.at(3).keys, "65");
	// 65 went down first, at frame 3, yet 32 is listed before it: the held codes come in rising
	// order, not in the order of pressing.
	EXPECT_EQ(a.at(6).keys, "32, 65");  // time 0.2 at 30 fps: frame 6
	EXPECT_EQ(a.at(7).keys, "32");
	// A value stands after its own frame, so speed from frame 1 is still here at 6. Values stay
	// JSON text, which is why label keeps its quotes.
	EXPECT_EQ(a.at(6).values, (std::vector<std::pair<std::string, std::string>>{{"speed", "2.5"}, {"label", "\"a, b\""}}));
	// Asked again from the start, and out of order.
	EXPECT_EQ(a.at(2).mouse, (std::array<double, 4>{10, 20, 10, 20}));
}

// A press and its release at one frame: the press has the frame, the release the next, so a
// tap is still seen; what follows moves on with it.
TEST(InputTimeline, APressHasAFrameOfItsOwn)
{
	// Keys and mouse are put off separately. The release of 65 moves from 3 to 4 and the press of
	// 66 goes with it, while the mouse press, though later in the file, keeps frame 3 and only its
	// release moves to 4.
	zel::InputTimeline timeline = placed(
		"{\"type\": \"key\", \"frame\": 3, \"code\": 65, \"down\": true}\n"
		"{\"type\": \"key\", \"frame\": 3, \"code\": 65, \"down\": false}\n"
		"{\"type\": \"key\", \"frame\": 3, \"code\": 66, \"down\": true}\n"
		"{\"type\": \"mouse\", \"frame\": 3, \"x\": 1, \"y\": 2, \"down\": true}\n"
		"{\"type\": \"mouse\", \"frame\": 3, \"x\": 3, \"y\": 4, \"down\": false}\n");
	EXPECT_EQ(timeline.at(3).keys, "65");
	EXPECT_EQ(timeline.at(4).keys, "66");
	EXPECT_EQ(timeline.at(3).mouse, (std::array<double, 4>{1, 2, 1, 2}));
	// A move with the button going up is followed; z turns negative.
	EXPECT_EQ(timeline.at(4).mouse, (std::array<double, 4>{3, 4, -1, -2}));
}

// A recording states its rate: at that rate its frames stand, at another its times decide.
TEST(InputTimeline, ARecordingReplayedAtAnotherRateFallsOnTheNearestFrame)
{
	std::string text = "{\"type\": \"recording\", \"fps\": 30}\n"
		"{\"type\": \"key\", \"frame\": 10, \"time\": 0.34, \"code\": 65, \"down\": true}\n";
	EXPECT_EQ(placed(text, 30).at(9).keys, "");
	EXPECT_EQ(placed(text, 30).at(10).keys, "65");
	// At 60 fps, 0.34 s comes to 20.4 frames, so the press falls on 20 and must not show at 19.
	EXPECT_EQ(placed(text, 60).at(19).keys, "");
	EXPECT_EQ(placed(text, 60).at(20).keys, "65");
	// Mouse positions scale with an image drawn larger.
	EXPECT_EQ(placed("{\"type\": \"mouse\", \"frame\": 0, \"x\": 1.5, \"y\": 2, \"down\": true}", 30, 4).at(0).mouse,
		(std::array<double, 4>{6, 8, 6, 8}));
}

TEST(InputTimeline, ALineThatDoesNotParseIsNamedByNumber)
{
	const std::string good = "{\"type\": \"key\", \"frame\": 1, \"code\": 65, \"down\": true}\n";
	struct Case {
		std::string text, message;
	} cases[] = {
		{good + "{\"type\": \"key\", \"frame\": 1\n", "line 2: not a JSON object"},
		{good + "{} {}\n", "line 2: not a JSON object (text after it)"},
		{"[1, 2]\n", "line 1: not a JSON object"},
		{"{\"frame\": 1}\n", "line 1: the event has no type (mouse, key or input)"},
		{"{\"type\": \"wheel\", \"frame\": 1}\n", "line 1: type must be mouse, key or input, not \"wheel\""},
		{"{\"type\": \"key\", \"code\": 65, \"down\": true}\n", "line 1: the event has neither frame nor time"},
		{"{\"type\": \"key\", \"frame\": -1, \"code\": 65, \"down\": true}\n", "line 1: frame must be a whole number"},
		{"{\"type\": \"key\", \"frame\": 1.5, \"code\": 65, \"down\": true}\n", "line 1: frame must be a whole number"},
		{"{\"type\": \"key\", \"time\": 1e300, \"code\": 65, \"down\": true}\n", "line 1: time must be a number of seconds"},
		{"{\"type\": \"key\", \"frame\": 1, \"code\": 256, \"down\": true}\n", "line 1: code must be a key code from 0 to 255"},
		{"{\"type\": \"key\", \"frame\": 1, \"code\": 65, \"down\": \"yes\"}\n", "line 1: down must be true or false"},
		{"{\"type\": \"key\", \"frame\": 1, \"code\": 65}\n", "line 1: a key event needs down"},
		{"{\"type\": \"mouse\", \"frame\": 1, \"x\": 1e7, \"y\": 0, \"down\": true}\n", "line 1: x must be a number of pixels"},
		{"{\"type\": \"mouse\", \"frame\": 1, \"x\": \"1\", \"y\": 0, \"down\": true}\n", "line 1: x must be a number"},
		{"{\"type\": \"input\", \"frame\": 1, \"name\": \"\", \"value\": 1}\n", "line 1: name must be the published input's name"},
		{"{\"type\": \"input\", \"frame\": 1, \"name\": \"a\", \"value\": 1, \"colour\": 2}\n", "line 1: an event has no field colour"},
		{"{\"type\": \"recording\", \"fps\": 0}\n", "line 1: fps must be between 0.001 and 1000"},
		{"frame,code,down\n1,65,true\n", "line 1: the CSV header names no type column"},
		{"type,frame,code,down\nkey,1,65\n", "line 2: it has 3 cells, the header 4"},
		{"type,frame,code,down\nkey,one,65,true\n", "line 2: frame must be a number, not \"one\""},
		{"type,frame,name,value\ninput,1,a,\"open\n", "line 2: a quoted cell is not closed"},
	};
	for (const Case &c : cases) {
		std::string said = message(c.text);
		// The text is searched and not compared whole, so other words may stand around it, but the
		// file's name and the line number must be there.
		EXPECT_NE(said.find("--timeline t.jsonl: " + c.message), std::string::npos) << c.text << "\n" << said;
	}
}

}  // namespace
