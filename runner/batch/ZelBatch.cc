// runner/batch/ZelBatch.cc: the batch's jobs, each with a warm composition, and its report.
#include "runner/batch/ZelBatch.h"

#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/batch/ZelThumbnail.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace zel::batch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The order in which a summary lists its statuses. runBatch makes one counter from each name here
// and counts an entry by matching its status against them, so a status that render or
// explainNoImage sets must also stand in this list to be counted.
const char *const statusOrder[] = {"rendered", "blank", "compile-error", "refused", "crashed", "timed-out", "failed"};

using Json = std::unique_ptr<json_object, int (*)(json_object *)>;

// Returns a new array that the caller owns; toJson hands it straight to json_object_object_add,
// which takes that ownership over. The explicit length keeps a line whole even if it holds a NUL
// byte.
json_object *texts(const std::vector<std::string> &lines)
{
	json_object *array = json_object_new_array();
	for (const std::string &line : lines)
		json_object_array_add(array, json_object_new_string_len(line.data(), int(line.size())));
	return array;
}

json_object *seconds(double value)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.4f", value);
	return json_object_new_double_s(value, text);
}

double secondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// Asks the question without throwing. An interrupt can surface as an error of another kind, so the
// callers test this beside the error's own kind before they blame the program.
bool isInterrupted(int interruptFd)
{
	try {
		throwIfInterrupted(interruptFd);
		return false;
	} catch (const RunnerError &) {
		return true;
	}
}

}  // namespace

// Splits an error such as "X. The composition said:\n  line one\n  line two" into the message "X."
// and the log {"line one", "line two"}. The compile failure may be announced in the first line or
// in one of those after it, and both are looked at before the status is chosen.
void explainNoImage(const std::string &what, BatchEntry &entry)
{
	std::string head = what.substr(0, what.find('\n'));
	std::vector<std::string> lines;
	// `start` stands on the newline before the line to be read. With no newline in `what`, the
	// head is the whole text and the loop does not run.
	for (size_t start = head.size(); start < what.size();) {
		size_t end = what.find('\n', start + 1);
		std::string line = what.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
		if (line.rfind("  ", 0) == 0)
			line.erase(0, 2);
		// For a line of nothing but blanks find_last_not_of gives npos, and npos + 1 is 0, so the
		// whole line is erased and an empty one is kept.
		line.erase(line.find_last_not_of(" \t\r") + 1);
		lines.push_back(line);
		start = end == std::string::npos ? what.size() : end;
	}
	const std::string said = " The composition said:";
	if (head.size() >= said.size() && head.compare(head.size() - said.size(), said.size(), said) == 0)
		head.erase(head.size() - said.size());
	bool compile = head.find("did not compile") != std::string::npos
		|| std::any_of(lines.begin(), lines.end(), [](const std::string &line) { return line.rfind("The program did not compile", 0) == 0; });
	// The announcement has done its work once `compile` is set; dropping it leaves the compiler's
	// own lines in the log.
	std::erase_if(lines, [](const std::string &line) { return line.rfind("The program did not compile", 0) == 0; });
	entry.status = compile ? "compile-error" : "failed";
	// When the announcement stood in a later line, the head says something else, so a fixed
	// sentence takes its place as the message.
	entry.message = compile && head.find("did not compile") == std::string::npos ? "The program did not compile, so no image was made." : head;
	entry.log = lines;
}

int availableProcessors()
{
	// The affinity mask respects a limit such as taskset's, which a count of the machine's
	// processors would not. The call fails where the kernel's mask is larger than cpu_set_t;
	// hardware_concurrency then answers, and its 0 for "unknown" becomes 1.
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		return std::max(1, CPU_COUNT(&set));
	return int(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// Owns the descriptor of the report for the length of a batch. It has no lock of its own: runBatch
// calls add with its mutex held, so lines of different jobs do not mix.
class Report {
public:
	Report(const std::string &path, bool anew)
		: path(path)
	{
		// O_APPEND puts new lines after those of earlier runs, and O_TRUNC drops those when the
		// batch starts anew. O_NOFOLLOW makes the open fail if the report's name is a symbolic
		// link, and O_CLOEXEC keeps the descriptor out of programs this process executes.
		fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (anew ? O_TRUNC : 0), 0644);
		if (fd < 0)
			throw RunnerError(RunnerError::Kind::file, "Cannot write the report " + path + ": " + std::strerror(errno));
	}
	~Report() { close(fd); }
	// A copy would close the same descriptor a second time.
	Report(const Report &) = delete;
	Report &operator=(const Report &) = delete;

	// One line, in one write so that a batch killed outright leaves whole lines.
	void add(const BatchEntry &entry)
	{
		std::string line = entry.toJson() + "\n";
		// write may take part of the line, or be broken off by a signal before it takes anything;
		// the loop goes on from `done` until the whole line is out.
		for (size_t done = 0; done < line.size();) {
			ssize_t n = write(fd, line.data() + done, line.size() - done);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				throw RunnerError(RunnerError::Kind::file, "Cannot write the report " + path + ": " + std::strerror(errno));
			done += size_t(n);
		}
	}

private:
	std::string path;
	int fd = -1;
};

// One job: a composition kept warm from program to program.
class Job {
public:
	// `settings` is kept by reference and must outlive the job; runBatch joins its threads before
	// it returns, so its caller's settings do. The options are the job's own copy.
	Job(const BatchSettings &settings, RunnerOptions options) : settings(settings), options(std::move(options)) {}

	// Reached with a session still there when work left its loop by an exception. After stop() the
	// pointer is null and nothing is left to do.
	~Job()
	{
		if (session)
			session->stopNow();
	}

	void stop()
	{
		if (session)
			session->stop();
		session.reset();
	}

	// Renders the program into `entry`. Throws RunnerError for what ends the batch: (interrupted),
	// (launch), (file) when the output folder cannot take a file.
	void render(const BatchProgram &program, BatchEntry &entry)
	{
		Clock::time_point begun = Clock::now();
		entry.id = program.id;
		entry.where = program.where;
		// An entry found unreadable while the inputs were listed still gets its line in the
		// report, without touching the session.
		if (!program.unreadable.empty()) {
			entry.status = "refused";
			entry.message = program.where + ": " + program.unreadable;
			return;
		}
		PreparedProgram prepared;
		// Failures here come before the composition is sent anything, so the program is refused
		// and the session stays warm for the next one.
		try {
			prepared = prepareProgram(program.source, settings.program, settings.interruptFd);
		} catch (const RunnerError &error) {
			if (error.kind() == RunnerError::Kind::interrupted || isInterrupted(settings.interruptFd))
				throw;
			entry.status = "refused";
			entry.message = error.what();
			return;
		}
		entry.leftOut = prepared.leftOut;
		// Noted before the session is made, because the error cases below need to know whether
		// this program was the one that started it.
		bool starting = !session;
		try {
			if (starting)
				session = std::make_unique<RenderSession>(options, SessionImage{settings.width, settings.height, settings.depth},
					prepared.session);
			else
				session->setProgram(prepared.session);
			// The clock for the first frame starts here, after the session is made or the program
			// is swapped in; `begun` also covers the preparation and that step.
			renderFrames(program, prepared, entry, Clock::now());
			entry.seconds = secondsSince(begun);
		} catch (const RunnerError &error) {
			using Kind = RunnerError::Kind;
			// Checked ahead of the kinds below, so that a program cut off by an interrupt gets no
			// status; it has no line in the report and renders on the next run.
			if (error.kind() == Kind::interrupted || isInterrupted(settings.interruptFd)) {
				if (session)
					session->stopNow();
				session.reset();
				throw;
			}
			entry.message = error.what();
			switch (error.kind()) {
			// Rethrown to end the batch: a composition that cannot start would fail each later
			// program in the same way.
			case Kind::launch:
				throw;
			case Kind::timeout:
				entry.status = "timed-out";
				restart(entry);
				break;
			case Kind::died:
			case Kind::protocol:
				entry.status = "crashed";
				restart(entry);
				break;
			// No image came, but the session is kept: the next program is swapped into it with
			// setProgram.
			case Kind::image:
				explainNoImage(error.what(), entry);
				break;
			case Kind::missing:
			case Kind::input:
			case Kind::usage:
				entry.status = "refused";
				// A session started with a refused program is dropped, so the next program starts
				// one of its own. One that was already running before this program is kept.
				if (starting)
					session.reset();
				break;
			case Kind::file:
				// With no output yet, the folder is taken to be at fault and the batch ends. Once
				// an image of this program has been written, a later failure costs this program
				// alone.
				if (entry.outputs.empty())
					throw;
				entry.status = "failed";
				break;
			default:
				entry.status = "failed";
				restart(entry);
				break;
			}
			// An entry that did not succeed names no images, even if some of its frames were
			// written before the error.
			entry.outputs.clear();
		}
	}

private:
	// Starts nothing itself: it clears the pointer, and the next call of render, finding no
	// session, makes a new one. The session may already be null here, when making it was what
	// failed.
	void restart(BatchEntry &entry)
	{
		if (session)
			session->stopNow();
		session.reset();
		entry.restarted = true;
	}

	void renderFrames(const BatchProgram &program, const PreparedProgram &prepared, BatchEntry &entry, Clock::time_point sent)
	{
		// With a time of 0.99 at 30 fps the product is 29.7, so the first frame is number 29 but
		// keeps the time 0.99 exactly.
		long first = settings.timeGiven ? long(std::floor(settings.time * settings.fps)) : settings.frame;
		double firstTime = settings.timeGiven ? settings.time : double(settings.frame) / settings.fps;
		// A program with buffers carries each frame into the next: it runs from frame 0, as a
		// one-shot render of it does.
		long from = prepared.feedback ? 0 : first;
		bool many = settings.frames > 1;
		long last = first + settings.frames - 1;
		// Frames before the first one written, drawn for feedback, take their time from their
		// number; the others count on from firstTime. With time 0.99 at 30 fps, frame 28 is at
		// 0.9333, frame 29 at 0.99 and frame 30 at 1.0233.
		auto inputsAt = [&](long frame) {
			double time = frame < first ? double(frame) / settings.fps : firstTime + double(frame - first) / settings.fps;
			return FrameInputs{frame, settings.fps, time, {}, {}};
		};
		// Each frame started is finished once. For frames 0 to 3: start 0, finish 0, start 1,
		// finish 1 starting 2, finish 2 starting 3, finish 3 starting none.
		session->start(inputsAt(from));
		for (long frame = from; frame <= last; ++frame) {
			// Each frame after the first is started as the one before is read, in the same round
			// trip, and draws while that one is written. The first is read alone: a program that
			// did not compile leaves no frame of its own behind for the next program to meet.
			std::optional<FrameInputs> next;
			if (frame > from && frame < last)
				next = inputsAt(frame + 1);
			HeldSurface surface = session->finish(next ? &*next : nullptr);
			if (frame == from)
				entry.firstFrameSeconds = secondsSince(sent);
			if (!next && frame < last)
				session->start(inputsAt(frame + 1));
			// A frame drawn for the sake of the next ones still has to be finished above, but it
			// is not written.
			if (frame < first)
				continue;
			imageFromSurfacePixels(surface, pixels);
			// Given back as soon as `pixels` is filled, before the scaling and the PNG encoding.
			surface.release();
			RunnerImage scaled;
			if (settings.thumbnailWidth)
				scaled = scaleDown(pixels, settings.thumbnailWidth, settings.thumbnailHeight);
			const RunnerImage &image = settings.thumbnailWidth ? scaled : pixels;
			// The first frame written decides between blank and rendered, judged on the image as
			// it is saved, after any scaling; later frames do not change it.
			if (frame == first)
				entry.status = isBlank(image) ? "blank" : "rendered";
			char number[32];
			// Four digits are the least, not the most: frame 7 gives "-0007" and frame 12345 gives
			// "-12345". A single frame goes without the number.
			std::snprintf(number, sizeof number, "-%04ld", frame);
			std::string name = program.id + (many ? number : "") + ".png";
			writePng(image, (fs::path(settings.outputFolder) / name).string(), settings.pngLevel, settings.interruptFd, &png);
			// Added after the write has succeeded; render reads an empty list as "not even the
			// first image could be written".
			entry.outputs.push_back(name);
		}
	}

	// Member order matters to the constructor, which initializes these in the order they are
	// declared here.
	const BatchSettings &settings;
	RunnerOptions options;
	std::unique_ptr<RenderSession> session;
	// Kept from program to program, as a sequence keeps them from frame to frame: the image's
	// buffer, and the encoder's buffers and compressors.
	RunnerImage pixels;
	QuickPngEncoder png;
};

}  // namespace

// Builds the entry as one line of JSON. The root owns what is added to it and frees it all at the
// end; empty fields are left out, except `outputs`, which is there even when empty. The plain
// format has no line breaks and those inside strings are escaped, which is what lets a report be
// read back line by line.
std::string BatchEntry::toJson() const
{
	Json object(json_object_new_object(), json_object_put);
	json_object_object_add(object.get(), "id", json_object_new_string(id.c_str()));
	json_object_object_add(object.get(), "status", json_object_new_string(status.c_str()));
	json_object_object_add(object.get(), "source", json_object_new_string(where.c_str()));
	if (!message.empty())
		json_object_object_add(object.get(), "message", json_object_new_string(message.c_str()));
	if (!log.empty())
		json_object_object_add(object.get(), "log", texts(log));
	if (!leftOut.empty())
		json_object_object_add(object.get(), "leftOut", texts(leftOut));
	// A time below 0 means it was not measured. The member `seconds` hides the function of that
	// name, hence `this->` for the one and `batch::` for the other.
	if (firstFrameSeconds >= 0 || this->seconds >= 0) {
		json_object *times = json_object_new_object();
		if (firstFrameSeconds >= 0)
			json_object_object_add(times, "firstFrame", batch::seconds(firstFrameSeconds));
		if (this->seconds >= 0)
			json_object_object_add(times, "total", batch::seconds(this->seconds));
		json_object_object_add(object.get(), "seconds", times);
	}
	json_object_object_add(object.get(), "outputs", texts(outputs));
	if (restarted)
		json_object_object_add(object.get(), "restarted", json_object_new_boolean(true));
	return json_object_to_json_string_ext(object.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

long BatchSummary::failed() const
{
	long count = 0;
	for (const auto &[status, n] : statuses)
		if (status != "rendered" && status != "blank")
			count += n;
	return count;
}

// For 15 programs of which 3 were in the report already, the text is like "15 programs: 11
// rendered, 1 timed-out; 3 skipped, already in the report …".
std::string BatchSummary::describe() const
{
	std::string text = std::to_string(programs) + (programs == 1 ? " program" : " programs");
	std::string parts;
	for (const auto &[status, n] : statuses)
		parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + status;
	if (!parts.empty())
		text += ": " + parts;
	if (skipped)
		text += "; " + std::to_string(skipped) + " skipped, already in the report (--force renders them again)";
	if (interrupted)
		text += "; interrupted, the rest not rendered";
	return text;
}

void checkSettings(const BatchSettings &settings)
{
	if (settings.outputFolder.empty())
		throw usageError("The output folder (-o) is empty: name the folder to write the images and the report in");
	for (auto [name, value] : {std::pair{"--width", settings.width}, std::pair{"--height", settings.height}})
		if (value < 1 || value > 16384)
			throw usageError(std::string(name) + " must be between 1 and 16384, not " + std::to_string(value));
	if (settings.depth != "8bpc" && settings.depth != "16bpc" && settings.depth != "32bpc")
		throw usageError("--depth must be 8bpc, 16bpc or 32bpc, not " + settings.depth);
	// Written as !(fps > 0) so that NaN is refused too. The reciprocal catches a tiny rate such as
	// 1e-310, whose frame length would be infinite.
	if (!(settings.fps > 0) || !std::isfinite(settings.fps) || !std::isfinite(1 / settings.fps))
		throw usageError("--fps must be a finite number more than 0");
	if (settings.frames < 1 || settings.frames > mostFrames)
		throw usageError("--frames must be between 1 and " + std::to_string(mostFrames));
	// The upper limit leaves room for the longest run of frames after the first, so the last
	// frame's number stays within largestFrame.
	if (settings.frame < 0 || settings.frame > shadertoy::largestFrame - mostFrames)
		throw usageError("--frame must be between 0 and " + std::to_string(shadertoy::largestFrame - mostFrames));
	// Below 1e15 the floor of time * fps fits a long, and a double still holds each whole number
	// exactly.
	if (settings.timeGiven && (!std::isfinite(settings.time) || std::fabs(settings.time * settings.fps) > 1e15))
		throw usageError("--time must be a finite number of seconds whose frame number fits");
	// Catches what the reciprocal lets through: at 1e-305 fps one frame is 1e305 seconds, but
	// frame 100000 would be at 1e310, past the largest double.
	if (!std::isfinite((double(settings.frame) + double(settings.frames)) / settings.fps))
		throw usageError("--fps is too small: the frames' times would not be finite numbers of seconds");
	// Both sizes 0 means no thumbnail; one alone being 0 is an error. Width and height were found
	// to be at least 1 above, so the casts keep their values.
	if ((settings.thumbnailWidth == 0) != (settings.thumbnailHeight == 0)
		|| settings.thumbnailWidth > uint32_t(settings.width) || settings.thumbnailHeight > uint32_t(settings.height))
		throw usageError("--thumbnail must be WxH, at least 1x1 and no larger than the rendered image (--width, --height: "
			+ std::to_string(settings.width) + "x" + std::to_string(settings.height) + ")");
	if (!(settings.timeout >= 0.001) || settings.timeout > 86400)
		throw usageError("--timeout must be at least 0.001 and at most 86400 seconds");
	if (settings.jobs < 1 || settings.jobs > mostJobs)
		throw usageError("--jobs must be between 1 and " + std::to_string(mostJobs));
	if (settings.pngLevel < 0 || settings.pngLevel > 9)
		throw usageError("The PNG compression level must be from 0 to 9");
	// The settings every program shares (the date, the mouse, the channels' pictures), read
	// once with a program of no consequence, so that a mistake in them stops the batch before
	// it starts rather than refuse every program.
	prepareProgram({ProgramSource::Form::shaderText, "", "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.0); }", -1, 0},
		settings.program, settings.interruptFd);
}

std::vector<std::string> idsInReport(const std::string &path, const std::function<void(const std::string &)> &note)
{
	std::vector<std::string> ids;
	std::error_code error;
	// No report yet is the ordinary first run, and gives no ids.
	if (!fs::exists(path, error))
		return ids;
	if (!fs::is_regular_file(path, error))
		throw RunnerError(RunnerError::Kind::file, "The report " + path + " is not a regular file");
	std::ifstream in(path);
	std::string line;
	// Blank lines are counted though they are skipped, so the number in a note is the line's
	// number in the file.
	for (int number = 1; std::getline(in, line); ++number) {
		if (line.find_first_not_of(" \t\r") == std::string::npos)
			continue;
		// The parse gives null for a broken line, which is then noted rather than thrown: one bad
		// line costs rendering its program again, not the batch.
		Json entry(json_tokener_parse(line.c_str()), json_object_put);
		json_object *id = nullptr;
		if (entry && json_object_object_get_ex(entry.get(), "id", &id) && json_object_is_type(id, json_type_string))
			ids.emplace_back(json_object_get_string(id));
		else if (note)
			note(path + " line " + std::to_string(number) + " is not a report entry; its program, if any, renders again");
	}
	return ids;
}

BatchSummary runBatch(const BatchSettings &settings, const std::vector<BatchProgram> &programs,
	const std::function<void(const BatchEntry &)> &onEntry, const std::function<void(const std::string &)> &note)
{
	checkSettings(settings);
	std::error_code error;
	fs::create_directories(settings.outputFolder, error);
	if (error || !fs::is_directory(settings.outputFolder, error) || access(settings.outputFolder.c_str(), W_OK) != 0)
		throw RunnerError(RunnerError::Kind::file, "Cannot write in the output folder " + settings.outputFolder
			+ (error ? ": " + error.message() : ": it is not a folder this user may write in"));
	std::string reportPath = (fs::path(settings.outputFolder) / reportName).string();
	BatchSummary summary;
	std::vector<const BatchProgram *> toRender;
	{
		// The old ids must be read before the Report below is opened, which empties the file when
		// `force` is set; in that case nothing is read and nothing is skipped.
		std::vector<std::string> done = settings.force ? std::vector<std::string>() : idsInReport(reportPath, note);
		std::set<std::string> seen(done.begin(), done.end());
		for (const BatchProgram &program : programs) {
			if (seen.count(program.id))
				++summary.skipped;
			else
				toRender.push_back(&program);
		}
	}
	// Counts the skipped programs too, so the statuses add up to less than this when some were
	// skipped.
	summary.programs = long(programs.size());
	Report report(reportPath, settings.force);
	RunnerOptions options = compositionOptions(settings.composition, "shadertoy", true, settings.timeout, settings.interruptFd);
	// No more jobs than programs. With nothing to render one thread still runs, finds no index to
	// take and ends without starting a composition.
	int jobs = std::max(1, std::min(settings.jobs, int(toRender.size())));
	// Mesa's llvmpipe draws on as many threads as there are processors, in every composition;
	// several jobs share them out instead of each taking them all.
	if (jobs > 1 && !std::getenv("LP_NUM_THREADS"))
		setenv("LP_NUM_THREADS", std::to_string(std::max(1, (availableProcessors() + jobs - 1) / jobs)).c_str(), 1);

	std::atomic<size_t> next{0};
	std::atomic<bool> stopping{false};
	std::mutex lock;
	std::exception_ptr fatal;
	std::vector<std::pair<std::string, long>> counts;
	for (const char *status : statusOrder)
		counts.emplace_back(status, 0);
	// The body of each thread. `next` hands out each index once, so jobs take programs as they
	// become free rather than in fixed shares. No exception may leave it, as that would end the
	// process: the first one is kept in `fatal` for the caller's thread, and `stopping` keeps the
	// other jobs from taking further programs.
	auto work = [&] {
		Job job(settings, options);
		try {
			for (size_t index; !stopping && (index = next++) < toRender.size();) {
				throwIfInterrupted(settings.interruptFd);
				BatchEntry entry;
				job.render(*toRender[index], entry);
				// Held over the report, the counts and onEntry, so a slow onEntry holds up the
				// other jobs when they come to report.
				std::lock_guard<std::mutex> held(lock);
				// After a failure that ends the batch, a program finishing late is not reported.
				// After an interrupt `fatal` is null, and a program that did finish still gets its
				// line.
				if (stopping && fatal)
					break;
				report.add(entry);
				for (auto &[status, n] : counts)
					if (status == entry.status)
						++n;
				if (onEntry)
					onEntry(entry);
			}
			job.stop();
		} catch (const RunnerError &failure) {
			stopping = true;
			if (failure.kind() != RunnerError::Kind::interrupted && !isInterrupted(settings.interruptFd)) {
				// If report.add or onEntry threw, `held` was already released as the stack
				// unwound, so taking the lock again here cannot deadlock.
				std::lock_guard<std::mutex> held(lock);
				if (!fatal)
					fatal = std::current_exception();
			}
		} catch (...) {
			stopping = true;
			std::lock_guard<std::mutex> held(lock);
			if (!fatal)
				fatal = std::current_exception();
		}
	};
	std::vector<std::thread> threads;
	for (int i = 0; i < jobs; ++i)
		threads.emplace_back(work);
	for (std::thread &thread : threads)
		thread.join();
	// Rethrown after the joins, as destroying a thread that is still joinable would end the
	// process.
	if (fatal)
		std::rethrow_exception(fatal);
	summary.interrupted = isInterrupted(settings.interruptFd);
	for (const auto &count : counts)
		if (count.second)
			summary.statuses.push_back(count);
	return summary;
}

}  // namespace zel::batch
