// platform/ZelGlslScan.cc: GLSL scanned by hand, token by token, with comments skipped.
#include "platform/ZelGlslScan.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

namespace {

bool isWordCharacter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}

bool isIdentifierStart(char c)
{
	return isWordCharacter(c) && !isDigit(c);
}

// Blanks within a line, as the preprocessor counts them.
bool isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

struct Token
{
	std::string_view text;
	// The physical line it is on, counted from 1.
	long line = 0;
	// The first token of a logical line (a line joined to the one before by a backslash is not).
	bool startsLine = false;
};

// The preprocessor's tokens: identifiers, numbers (with their suffixes and exponents), and
// every other character alone. Comments and blanks separate tokens; a backslash before a
// newline joins the lines.
class Lexer
{
public:
	explicit Lexer(std::string_view text) : text(text) {}

	bool next(Token &token)
	{
		skipSpace();
		if (at >= text.size())
			return false;
		token.line = line;
		token.startsLine = atLineStart;
		atLineStart = false;
		size_t start = at;
		char c = text[at];
		if (isWordCharacter(c) && !isDigit(c)) {
			while (at < text.size() && isWordCharacter(text[at]))
				++at;
		} else if (isDigit(c) || (c == '.' && at + 1 < text.size() && isDigit(text[at + 1]))) {
			while (at < text.size()) {
				char d = text[at];
				if ((d == '+' || d == '-') && (text[at - 1] == 'e' || text[at - 1] == 'E'))
					++at;
				else if (isWordCharacter(d) || d == '.')
					++at;
				else
					break;
			}
		} else
			++at;
		token.text = text.substr(start, at - start);
		return true;
	}

	// Where the next character is, for telling `NAME(` from `NAME (`.
	size_t position() const { return at; }

private:
	void skipSpace()
	{
		while (at < text.size()) {
			char c = text[at];
			if (c == '\n') {
				++line;
				++at;
				atLineStart = true;
			} else if (isBlank(c))
				++at;
			else if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '\n' || text[at + 1] == '\r')) {
				at += text[at + 1] == '\r' && at + 2 < text.size() && text[at + 2] == '\n' ? 3 : 2;
				++line;
			} else if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
				while (at < text.size() && text[at] != '\n')
					++at;
			} else if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
				size_t end = text.find("*/", at + 2);
				size_t stop = end == std::string_view::npos ? text.size() : end + 2;
				line += std::count(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(stop), '\n');
				at = stop;
			} else
				break;
		}
	}

	std::string_view text;
	size_t at = 0;
	long line = 1;
	bool atLineStart = true;
};

// Up to nine digits as a number, else nothing (a number that large is no line or version).
std::optional<int> smallNumber(std::string_view digits)
{
	if (digits.empty() || digits.size() > 9)
		return std::nullopt;
	int value = 0;
	for (char c : digits) {
		if (!isDigit(c))
			return std::nullopt;
		value = value * 10 + (c - '0');
	}
	return value;
}

// ---- The expansion count -----------------------------------------------------------------------

// What Mesa holds while it compiles a program grows with its tokens, by 800 bytes a token for
// short independent statements (1.05 million tokens: 820 MB resident, 2.1 million: 1.5 GB) to
// 3.8 KB for a long chain of dependent calls (400 000 tokens: 1.5 GB, and 30 s). A quarter
// of a million keeps every program we measured near a gigabyte or below, and is still ten
// times the largest program we have seen written by hand.
constexpr uint64_t expandedTokenLimit = 250000;
// Mesa's compiler recurses once per operator of a left-associative chain (a sum, a swizzle
// of a swizzle, postfix increments), at two tokens a level: on the compile thread's 256 MiB a
// chain of 600 000 levels compiles, of 800 000 (`.x` or `++` repeated) or 1 000 000 (`+a`)
// it overflows. 200 000 tokens is a sixth of that. Nested forms (parentheses, calls,
// ternaries, unary minus) stop at the parser's own depth limit of 10 000, with its message.
constexpr uint64_t statementTokenLimit = 200000;
// Mesa's preprocessor expands a macro's arguments, and what a macro names, by recursing: twenty
// thousand nested calls of `#define A(x) x` hung it. A thousand levels is far past any program
// written by hand (a few dozen), and the front end and the preprocessor take it on the compile
// thread's stack.
constexpr uint64_t nestingDepthLimit = 1000;

// Sizes are counted in doubles, held below this so that products of sizes never overflow
// (and a zero coefficient times a size stays zero).
constexpr double sizeCap = 1e18;

double capped(double value)
{
	return std::min(value, sizeCap);
}

struct Macro
{
	bool functionLike = false;
	std::vector<std::string_view> parameters;
	std::vector<std::string_view> body;
	// Its expanded size as a linear function of its arguments' sizes: constant term first,
	// then one coefficient per parameter. Valid while `epoch` is the current one.
	std::vector<double> size;
	// How deep its expansion nests macros, itself included: 1 for a body that names none.
	uint64_t depth = 0;
	uint64_t epoch = 0;
	// Its size was worked out while a macro that it names was being expanded (and so was not
	// expanded again): right for that expansion only.
	bool dependsOnPainted = false;
	bool onStack = false;
};

// What the expansion count stops at, and why.
struct Passed
{
	long line;
	long sourceString;
	std::string message;
};

class ExpansionCounter
{
public:
	ExpansionCounter(std::string_view source, const zel::gl::CompileSizeLimits &limits) : source(source), limits(limits) {}

	std::optional<Passed> run();

private:
	// Counts a sequence of tokens (a macro's body, with its parameters, or the program's own
	// text) into `result`, a linear function of the parameters' sizes. Arguments of a call are
	// followed by a stack of the calls they are in, never by recursion: each token adds its own
	// size times the product of the coefficients of the arguments it is in.
	class Sequence
	{
	public:
		Sequence(ExpansionCounter &counter, const Macro *owner, std::vector<double> &result)
			: counter(counter), owner(owner), result(result)
		{
			result.assign(owner ? owner->parameters.size() + 1 : 1, 0.0);
		}

		// The size the token adds to the expansion (to its constant term).
		double feed(std::string_view token)
		{
			double added = 0;
			if (pending) {
				Macro *callee = pending;
				pending = nullptr;
				if (token == "(") {
					added += addConstant(multiplier * callee->size[0]);
					reach(callee->depth);
					calls.push_back({callee, 0, 0, multiplier});
					multiplier = capped(multiplier * coefficient(*callee, 0));
					return added;
				}
				added += addConstant(multiplier);
			}
			if (!calls.empty()) {
				Call &call = calls.back();
				if (token == "(")
					++call.depth;
				else if (token == ")" && call.depth > 0)
					--call.depth;
				else if (token == ")") {
					multiplier = call.outerMultiplier;
					calls.pop_back();
					return added;
				} else if (token == "," && call.depth == 0) {
					++call.argument;
					multiplier = capped(call.outerMultiplier * coefficient(*call.callee, call.argument));
					return added;
				}
			}
			if (owner) {
				for (size_t i = 0; i < owner->parameters.size(); ++i)
					if (owner->parameters[i] == token) {
						result[i + 1] = capped(result[i + 1] + multiplier);
						return added;
					}
			}
			if (Macro *macro = counter.find(token)) {
				if (!macro->onStack) {
					if (macro->dependsOnPainted)
						dependsOnPainted = true;
					if (macro->functionLike) {
						pending = macro;
						return added;
					}
					reach(macro->depth);
					return added + addConstant(multiplier * macro->size[0]);
				}
				// Not expanded again inside its own expansion; another's size counted so holds
				// only inside this one.
				if (owner && macro != owner)
					dependsOnPainted = true;
			}
			return added + addConstant(multiplier);
		}

		// The end of the sequence: a function-like name with no call after it is itself.
		double finish()
		{
			double added = 0;
			if (pending)
				added = addConstant(multiplier);
			pending = nullptr;
			return added;
		}

		bool atTopLevel() const { return calls.empty() && !pending; }
		bool dependsOnPaintedMacro() const { return dependsOnPainted; }
		// The deepest nesting of macros met so far: the calls a macro is in, plus its own depth.
		uint64_t deepest() const { return deepestSoFar; }

	private:
		struct Call
		{
			Macro *callee;
			size_t argument;
			size_t depth;
			double outerMultiplier;
		};

		static double coefficient(const Macro &callee, size_t argument)
		{
			return argument + 1 < callee.size.size() ? callee.size[argument + 1] : 0.0;
		}

		void reach(uint64_t depth) { deepestSoFar = std::max<uint64_t>(deepestSoFar, calls.size() + depth); }

		double addConstant(double amount)
		{
			amount = capped(amount);
			result[0] = capped(result[0] + amount);
			return amount;
		}

		ExpansionCounter &counter;
		const Macro *owner;
		std::vector<double> &result;
		std::vector<Call> calls;
		Macro *pending = nullptr;
		double multiplier = 1;
		bool dependsOnPainted = false;
		uint64_t deepestSoFar = 0;
	};

	// The macro the token names, or null.
	Macro *find(std::string_view token)
	{
		if (macros.empty() || !isIdentifierStart(token[0]))
			return nullptr;
		auto found = macros.find(token);
		return found == macros.end() ? nullptr : found->second;
	}

	// The macro the token names unless it is being expanded (then it stands for itself).
	Macro *expandable(std::string_view token)
	{
		Macro *macro = find(token);
		return macro && !macro->onStack ? macro : nullptr;
	}

	// Works out the sizes of the macro and of every macro its expansion reaches, depth first
	// on a stack of its own. False when that takes more steps than the budget.
	bool ensureSized(Macro &root);

	// A directive's words after its `#`: definitions, removals and `#line` count.
	void directive(const Token &hash, const std::vector<std::string_view> &words);

	Passed passed(const Token &at, std::string message) const
	{
		return {at.line + lineOffset, sourceString, std::move(message)};
	}

	std::string_view source;
	zel::gl::CompileSizeLimits limits;
	// Every definition made, kept where it is: a call still open when its macro is redefined
	// or removed (a directive among its arguments) goes on with the definition it began with.
	std::deque<Macro> definitions;
	// The definition each name has now.
	std::unordered_map<std::string_view, Macro *> macros;
	uint64_t epoch = 1;
	uint64_t steps = 0;
	// What `#line` says: the line the next physical line is, minus its physical number.
	long lineOffset = 0;
	long sourceString = 0;
	bool lineAfterDirectiveIsItsNumber = false;
};

// Steps of the size count (a token looked at) before it gives up and calls the program too
// complex: 128 times the tokens a program may expand to, about a second here, and far less
// than the preprocessor would spend expanding a program that needs more.
constexpr uint64_t stepBudget = 32u << 20;

bool ExpansionCounter::ensureSized(Macro &root)
{
	if (root.epoch == epoch)
		return true;
	struct Frame
	{
		Macro *macro;
		size_t cursor;
	};
	std::vector<Frame> stack{{&root, 0}};
	std::vector<Macro *> provisional;
	root.onStack = true;
	while (!stack.empty()) {
		Frame &frame = stack.back();
		Macro &macro = *frame.macro;
		bool descended = false;
		while (frame.cursor < macro.body.size()) {
			std::string_view token = macro.body[frame.cursor++];
			if (++steps > stepBudget)
				return false;
			Macro *named = expandable(token);
			if (named && named->epoch != epoch
				&& std::find(macro.parameters.begin(), macro.parameters.end(), token) == macro.parameters.end()) {
				named->onStack = true;
				stack.push_back({named, 0});
				descended = true;
				break;
			}
		}
		if (descended)
			continue;
		std::vector<double> size;
		Sequence sequence(*this, &macro, size);
		for (std::string_view token : macro.body)
			sequence.feed(token);
		sequence.finish();
		steps += macro.body.size();
		macro.size = std::move(size);
		macro.depth = sequence.deepest() + 1;
		macro.epoch = epoch;
		macro.dependsOnPainted = sequence.dependsOnPaintedMacro();
		if (macro.dependsOnPainted)
			provisional.push_back(&macro);
		macro.onStack = false;
		stack.pop_back();
	}
	// Sizes that held only inside this expansion are worked out again at their next use.
	for (Macro *macro : provisional) {
		macro->epoch = 0;
		macro->dependsOnPainted = false;
	}
	return steps <= stepBudget;
}

void ExpansionCounter::directive(const Token &hash, const std::vector<std::string_view> &words)
{
	if (words.empty())
		return;
	if ((words[0] == "define" || words[0] == "undef") && words.size() >= 2 && isIdentifierStart(words[1][0])) {
		std::string_view name = words[1];
		// A definition or removal changes what the sizes already worked out may reach.
		++epoch;
		if (words[0] == "undef") {
			macros.erase(name);
			return;
		}
		Macro macro;
		size_t body = 2;
		// `NAME(` with nothing between is a function-like macro; `NAME (` is not.
		if (words.size() > 2 && words[2] == "(" && words[2].data() == name.data() + name.size()) {
			macro.functionLike = true;
			for (body = 3; body < words.size() && words[body] != ")"; ++body)
				if (words[body] != ",")
					macro.parameters.push_back(words[body]);
			++body;
		}
		if (body < words.size())
			macro.body.assign(words.begin() + static_cast<long>(body), words.end());
		definitions.push_back(std::move(macro));
		macros.insert_or_assign(name, &definitions.back());
		return;
	}
	if (words[0] == "version" && words.size() >= 2) {
		auto number = smallNumber(words[1]);
		bool es = words.size() >= 3 && words[2] == "es";
		lineAfterDirectiveIsItsNumber = number && (es || *number == 100 || *number >= 330);
		return;
	}
	if (words[0] == "line" && words.size() >= 2) {
		// `#line N [S]`: the line after this one is line N (of source string S) from GLSL 3.30
		// and in GLSL ES, N + 1 before, as Mesa counts them.
		if (auto number = smallNumber(words[1]))
			lineOffset = *number + (lineAfterDirectiveIsItsNumber ? 0 : 1) - (hash.line + 1);
		if (words.size() >= 3)
			if (auto string = smallNumber(words[2]))
				sourceString = *string;
	}
}

std::optional<Passed> ExpansionCounter::run()
{
	Lexer lexer(source);
	Token token;
	bool haveToken = lexer.next(token);
	std::vector<double> total;
	Sequence sequence(*this, nullptr, total);
	double statement = 0;
	auto tooFar = [&](const Token &at) {
		return passed(at, "error: the program expands too far: its macros make it more than "
				+ std::to_string(limits.expandedTokens) + " tokens, more than the compiler is allowed");
	};
	while (haveToken) {
		if (token.startsLine && token.text == "#") {
			Token hash = token;
			std::vector<std::string_view> words;
			while ((haveToken = lexer.next(token)) && !token.startsLine)
				words.push_back(token.text);
			directive(hash, words);
			continue;
		}
		if (++steps > stepBudget)
			return tooFar(token);
		if (Macro *macro = expandable(token.text); macro && !ensureSized(*macro))
			return tooFar(token);
		statement += sequence.feed(token.text);
		if (sequence.deepest() > limits.nestingDepth)
			return passed(token, "error: the program nests too deep: its macros nest more than "
					+ std::to_string(limits.nestingDepth) + " deep, more than the compiler is allowed");
		if (total[0] > double(limits.expandedTokens))
			return tooFar(token);
		if (statement > double(limits.statementTokens))
			return passed(token, "error: the statement is too large for the compiler: it is more than "
					+ std::to_string(limits.statementTokens) + " tokens long (with its macros expanded)");
		if (sequence.atTopLevel() && (token.text == ";" || token.text == "{" || token.text == "}"))
			statement = 0;
		haveToken = lexer.next(token);
	}
	sequence.finish();
	return std::nullopt;
}

}

namespace zel::gl {

LayoutDeclarations layoutDeclarations(std::string_view source)
{
	static const std::string_view inputKinds[] = {"points", "lines", "lines_adjacency", "triangles", "triangles_adjacency"};
	LayoutDeclarations found;
	// `layout ( kind ) in`: five tokens from each `layout`.
	{
		Lexer lexer(source);
		Token token;
		while (!found.input && lexer.next(token)) {
			if (token.text != "layout")
				continue;
			Lexer ahead = lexer;
			Token open, kind, close, in;
			found.input = ahead.next(open) && open.text == "(" && ahead.next(kind)
				&& std::find(std::begin(inputKinds), std::end(inputKinds), kind.text) != std::end(inputKinds)
				&& ahead.next(close) && close.text == ")" && ahead.next(in) && in.text == "in";
		}
	}
	// `layout ( … ) out`: every `layout` before the same `)` shares its answer, so the scan
	// goes on from that `)`.
	{
		Lexer lexer(source);
		Token token;
		while (!found.output && lexer.next(token)) {
			if (token.text != "layout")
				continue;
			Token open;
			Lexer ahead = lexer;
			if (!ahead.next(open) || open.text != "(")
				continue;
			lexer = ahead;
			while (lexer.next(token) && token.text != ")")
				;
			if (token.text != ")")
				break;
			Lexer after = lexer;
			Token out;
			found.output = after.next(out) && out.text == "out";
		}
	}
	return found;
}

int glslVersion(std::string_view source)
{
	Lexer lexer(source);
	Token token;
	while (lexer.next(token)) {
		if (!token.startsLine || token.text != "#")
			continue;
		Lexer ahead = lexer;
		Token name, number;
		if (!ahead.next(name) || name.startsLine || name.text != "version" || !ahead.next(number) || number.startsLine)
			continue;
		size_t digits = 0;
		while (digits < number.text.size() && isDigit(number.text[digits]))
			++digits;
		if (auto value = smallNumber(number.text.substr(0, digits)))
			return *value;
	}
	return 110;
}

std::optional<LocatedLogLine> locateLogLine(std::string_view line)
{
	size_t at = 0;
	auto skipBlanks = [&] {
		while (at < line.size() && (isBlank(line[at]) || line[at] == '\n'))
			++at;
	};
	auto digits = [&]() -> std::string_view {
		size_t start = at;
		while (at < line.size() && isDigit(line[at]))
			++at;
		return line.substr(start, at - start);
	};
	auto expect = [&](char c) {
		if (at < line.size() && line[at] == c) {
			++at;
			return true;
		}
		return false;
	};
	skipBlanks();
	if (digits().empty() || !expect(':'))
		return std::nullopt;
	std::optional<int> number = smallNumber(digits());
	if (!number || !expect('(') || digits().empty() || !expect(')') || !expect(':'))
		return std::nullopt;
	skipBlanks();
	return LocatedLogLine{*number, line.substr(at)};
}

std::string liftGeometryLine(std::string_view line)
{
	std::string lifted;
	lifted.reserve(line.size());
	size_t nextClose = 0;
	bool noClose = false;
	size_t at = 0;
	auto wordAt = [&](size_t from) {
		size_t end = from;
		while (end < line.size() && isWordCharacter(line[end]))
			++end;
		return line.substr(from, end - from);
	};
	auto skipBlanks = [&](size_t from) {
		while (from < line.size() && isBlank(line[from]))
			++from;
		return from;
	};
	while (at < line.size()) {
		if (!isWordCharacter(line[at])) {
			lifted += line[at++];
			continue;
		}
		std::string_view word = wordAt(at);
		size_t after = at + word.size();
		if (word == "varying") {
			size_t next = skipBlanks(after);
			std::string_view direction = next > after ? wordAt(next) : std::string_view();
			if (direction == "in" || direction == "out") {
				lifted += direction;
				at = next + direction.size();
				continue;
			}
		} else if (word == "gl_PositionIn") {
			size_t open = skipBlanks(after);
			if (open < line.size() && line[open] == '[' && !noClose) {
				if (nextClose <= open) {
					nextClose = line.find(']', open + 1);
					noClose = nextClose == std::string_view::npos;
				}
				if (!noClose) {
					// The index is lifted too: it may count gl_VerticesIn.
					lifted += "gl_in[" + liftGeometryLine(line.substr(open + 1, nextClose - open - 1)) + "].gl_Position";
					at = nextClose + 1;
					continue;
				}
			}
		} else if (word == "gl_VerticesIn") {
			lifted += "gl_in.length()";
			at = after;
			continue;
		}
		lifted += word;
		at = after;
	}
	return lifted;
}

CompileSizeLimits compileSizeLimits()
{
	return {expandedTokenLimit, statementTokenLimit, nestingDepthLimit};
}

std::optional<std::string> checkCompileSize(std::string_view source, const CompileSizeLimits &limits)
{
	ExpansionCounter counter(source, limits);
	std::optional<Passed> stop = counter.run();
	if (!stop)
		return std::nullopt;
	return std::to_string(stop->sourceString) + ":" + std::to_string(stop->line) + "(1): " + stop->message;
}

}
