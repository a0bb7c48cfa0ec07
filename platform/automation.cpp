// The script interpreter: the whole script is parsed before anything runs,
// then each presented frame advances it to its next wait.
#include "platform/automation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/backend.h"
#include "platform/input_devices.h"
#include "platform/png.h"
#include "platform/testing.h"

namespace Platform {
namespace {

enum class Op { FRAMETIME, FRAMES, KEY, MOUSE, BUTTON, JOYSTICK, AXIS, JBUTTON, POV, SHOT };

struct CCommand {
    Op op = Op::FRAMES;
    int line = 0;
    std::string text;  // the line as written, for the trace
    long a = 0, b = 0, c = 0;
    bool down = false;
    std::string path;
};

CCommand MakeCommand(Op op, int line, const std::string& text, long a = 0, bool down = false) {
    CCommand command;
    command.op = op;
    command.line = line;
    command.text = text;
    command.a = a;
    command.down = down;
    return command;
}

struct CScript {
    std::vector<CCommand> commands;
    size_t next = 0;
    long wait = 0;  // frames still to present before the next command
    bool shotPending = false;
    std::string shotPath;
    int hook = 0;
    int joystick = -1;  // the joystick that axis, jbutton and pov address
    bool finished = false;
    bool closed = false;
};

std::unique_ptr<CScript>& Script() {
    static std::unique_ptr<CScript> script;
    return script;
}

int failedShots = 0;

// ------------------------------------------------------------ parsing
class CParseError {
public:
    explicit CParseError(std::string text) : message(std::move(text)) {}
    std::string message;
};

bool ParseLong(const std::string& token, long* out) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    auto [ptr, ec] = std::from_chars(begin, end, *out);
    return ec == std::errc() && ptr == end && !token.empty();
}

long Number(const std::vector<std::string>& words, size_t index, long low, long high,
            const char* what) {
    long value = 0;
    if (index >= words.size()) throw CParseError(std::string("missing ") + what);
    if (!ParseLong(words[index], &value))
        throw CParseError(std::string(what) + " '" + words[index] + "' is not a number");
    if (value < low || value > high)
        throw CParseError(std::string(what) + " " + words[index] + " is outside " +
                          std::to_string(low) + " ... " + std::to_string(high));
    return value;
}

bool UpDown(const std::vector<std::string>& words, size_t index) {
    if (index < words.size() && words[index] == "down") return true;
    if (index < words.size() && words[index] == "up") return false;
    throw CParseError("expected 'down' or 'up'");
}

void Arity(const std::vector<std::string>& words, size_t count) {
    if (words.size() != count)
        throw CParseError("'" + words[0] + "' takes " + std::to_string(count - 1) +
                          (count == 2 ? " argument" : " arguments"));
}

int Key(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    int code = KeyCodeByName(upper);
    if (!code) throw CParseError("unknown key '" + name + "'");
    return code;
}

struct CJoystickShape {
    long axes, buttons, povs;
};

std::vector<CCommand> Parse(std::istream& in, const std::filesystem::path& folder) {
    std::vector<CCommand> commands;
    std::vector<CJoystickShape> joysticks;
    bool framesSeen = false;
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        std::string text = raw.substr(0, raw.find('#'));
        std::istringstream split(text);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        size_t start = text.find_first_not_of(" \t");
        text = text.substr(start);
        try {
            const std::string& verb = words[0];
            CCommand command = MakeCommand(Op::FRAMES, line, text);
            if (verb == "frametime") {
                Arity(words, 2);
                command.op = Op::FRAMETIME;
                command.a = Number(words, 1, 0, 10000, "frame time");
            } else if (verb == "frames") {
                Arity(words, 2);
                command.a = Number(words, 1, 0, 100000000, "frame count");
                framesSeen = true;
            } else if (verb == "key") {
                Arity(words, 3);
                command.op = Op::KEY;
                command.down = UpDown(words, 1);
                command.a = Key(words[2]);
            } else if (verb == "tap") {
                Arity(words, 2);
                int code = Key(words[1]);
                commands.push_back(MakeCommand(Op::KEY, line, text, code, true));
                commands.push_back(MakeCommand(Op::FRAMES, line, text, 1));
                commands.push_back(MakeCommand(Op::KEY, line, text, code, false));
                command.a = 1;
                framesSeen = true;
            } else if (verb == "mouse") {
                Arity(words, 3);
                command.op = Op::MOUSE;
                command.a = Number(words, 1, -1000000, 1000000, "mouse motion");
                command.b = Number(words, 2, -1000000, 1000000, "mouse motion");
            } else if (verb == "button") {
                Arity(words, 3);
                command.op = Op::BUTTON;
                command.a = Number(words, 1, 0, 3, "mouse button");
                command.down = UpDown(words, 2);
            } else if (verb == "joystick") {
                Arity(words, 4);
                if (framesSeen) throw CParseError("'joystick' has to come before the first frame");
                command.op = Op::JOYSTICK;
                command.a = Number(words, 1, 0, 8, "axis count");
                command.b = Number(words, 2, 0, 128, "button count");
                command.c = Number(words, 3, 0, 4, "POV count");
                joysticks.push_back({command.a, command.b, command.c});
            } else if (verb == "axis" || verb == "jbutton" || verb == "pov") {
                Arity(words, 3);
                if (joysticks.empty()) throw CParseError("'" + verb + "' needs a joystick first");
                const CJoystickShape& shape = joysticks.back();
                if (verb == "axis") {
                    command.op = Op::AXIS;
                    command.a = Number(words, 1, 0, shape.axes - 1, "axis");
                    command.b = Number(words, 2, 0, 65535, "axis value");
                } else if (verb == "jbutton") {
                    command.op = Op::JBUTTON;
                    command.a = Number(words, 1, 0, shape.buttons - 1, "joystick button");
                    command.down = UpDown(words, 2);
                } else {
                    command.op = Op::POV;
                    command.a = Number(words, 1, 0, shape.povs - 1, "POV");
                    const std::string& value = words[2];
                    if (value == "centre" || value == "center" || value == "-1")
                        command.b = static_cast<long>(INPUT_POV_CENTRED);
                    else
                        command.b = Number(words, 2, 0, 35999, "POV value");
                }
            } else if (verb == "shot") {
                if (words.size() < 2) throw CParseError("'shot' needs a file name");
                command.op = Op::SHOT;
                std::filesystem::path file = text.substr(text.find_first_of(" \t") + 1);
                std::string name = file.string();
                name.erase(0, name.find_first_not_of(" \t"));
                file = name;
                command.path = (file.is_absolute() ? file : folder / file).string();
                framesSeen = true;
            } else {
                throw CParseError("unknown command '" + verb + "'");
            }
            commands.push_back(command);
        } catch (const CParseError& error) {
            throw CParseError(std::to_string(line) + ": " + error.message);
        }
    }
    return commands;
}

// ------------------------------------------------------------ running
void Execute(CScript& script, const CCommand& command) {
    // The parser checked every index against the joystick's counts; this
    // only guards against the devices being reset under a running script.
    bool joystick = script.joystick >= 0 && script.joystick < static_cast<int>(Joysticks().size());
    if ((command.op == Op::AXIS || command.op == Op::JBUTTON || command.op == Op::POV) && !joystick)
        return;
    switch (command.op) {
        case Op::FRAMETIME:
            SetFrameStep(static_cast<DWORD>(command.a));
            break;
        case Op::FRAMES:
            script.wait = command.a;
            break;
        case Op::KEY:
            SetKey(static_cast<int>(command.a), command.down);
            break;
        case Op::MOUSE:
            AddMouseMotion(command.a, command.b);
            break;
        case Op::BUTTON:
            SetMouseButton(static_cast<int>(command.a), command.down);
            break;
        case Op::JOYSTICK:
            script.joystick =
                AttachVirtualJoystick(static_cast<int>(command.a), static_cast<int>(command.b),
                                      static_cast<int>(command.c));
            break;
        case Op::AXIS:
            Joysticks()[script.joystick].axes[command.a] = command.b;
            break;
        case Op::JBUTTON:
            Joysticks()[script.joystick].buttons[command.a] = command.down ? 0x80 : 0;
            break;
        case Op::POV:
            Joysticks()[script.joystick].povs[command.a] = static_cast<DWORD>(command.b);
            break;
        case Op::SHOT:
            script.shotPending = true;
            script.shotPath = command.path;
            break;
    }
}

// Runs commands up to the next wait; at the end closes the main window.
void Advance(CScript& script) {
    while (!script.finished && script.wait == 0 && !script.shotPending) {
        if (script.next >= script.commands.size()) {
            script.finished = true;
            TraceEvent("script ended");
            break;
        }
        const CCommand& command = script.commands[script.next];
        // One trace line per script line ("tap" runs as four commands).
        if (script.next == 0 || script.commands[script.next - 1].line != command.line)
            TraceEvent("script " + command.text);
        ++script.next;
        Execute(script, command);
    }
    if (script.finished && !script.closed && MainWindow()) {
        script.closed = true;
        CloseMainWindowFromOutside();
    }
}

void OnFrame(const CFrame& frame) {
    CScript* script = Script().get();
    if (!script) return;
    if (script->shotPending) {
        script->shotPending = false;
        if (WritePng(script->shotPath, frame)) {
            TraceEvent("screenshot " + script->shotPath);
        } else {
            ++failedShots;
            TraceEvent("screenshot failed " + script->shotPath);
            std::fprintf(stderr, "shot: cannot write %s\n", script->shotPath.c_str());
        }
    } else if (script->wait > 0) {
        --script->wait;
    }
    Advance(*script);
}

}  // namespace

bool StartAutomation(const std::string& scriptPath, std::string* error) {
    // A folder or a pipe is no script: one reads as empty, the other waits.
    std::error_code status;
    if (!std::filesystem::is_regular_file(scriptPath, status)) {
        if (error) *error = scriptPath + ": not a script file";
        return false;
    }
    std::ifstream in(scriptPath);
    if (!in) {
        if (error) *error = scriptPath + ": cannot read the script";
        return false;
    }
    std::vector<CCommand> commands;
    try {
        commands = Parse(in, std::filesystem::path(scriptPath).parent_path());
    } catch (const CParseError& parse) {
        if (error) *error = scriptPath + ":" + parse.message;
        return false;
    }
    StopAutomation();
    failedShots = 0;
    auto script = std::make_unique<CScript>();
    script->commands = std::move(commands);
    SetScriptedInput(true);
    SetVirtualClock(true);
    SetFrameStep(20);
    script->hook = AddPresentHook(OnFrame);
    Script() = std::move(script);
    TraceEvent("script started " + scriptPath);
    Advance(*Script());
    return true;
}

bool AutomationActive() {
    return Script() != nullptr;
}

bool AutomationFinished() {
    return Script() && Script()->finished;
}

int FailedShotCount() {
    return failedShots;
}

void StopAutomation() {
    if (!Script()) return;
    RemovePresentHook(Script()->hook);
    Script().reset();
    SetScriptedInput(false);
}

}  // namespace Platform
