"""The zelrun package against the real composition: arrays equal to zelrun's own bytes, frames,
swapped programs, errors with the user's lines, the batch and a notebook's picture."""

import json
import os
import struct
import subprocess
import sys
import zlib

import numpy
import pytest

import zelrun

ZELRUN = os.environ["ZELRUN"]

GRADIENT = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.5 + 0.5 * sin(iTime), 1.0); }\n"
MOUSE = "void mainImage(out vec4 c, in vec2 p) { c = vec4(iMouse.xy / iResolution.xy, fract(iDate.w), 1.0); }\n"
BROKEN = "void mainImage(out vec4 c, in vec2 p) {\n  c = vec4(1.0);\n  c.x = undefinedThing;\n}\n"
# A buffer that counts frames: frame n's image depends on every frame before it.
COUNTER = {
    "renderpass": [
        {"type": "buffer", "code": "void mainImage(out vec4 c, in vec2 p) { c = texelFetch(iChannel0, ivec2(p), 0) "
                                   "+ vec4(1.0 / 255.0); }",
         "inputs": [{"channel": 0, "type": "buffer", "id": "4dXGR8", "sampler": {"filter": "nearest"}}],
         "outputs": [{"id": "4dXGR8", "channel": 0}]},
        {"type": "image", "code": "void mainImage(out vec4 c, in vec2 p) { c = vec4(texelFetch(iChannel0, ivec2(p), 0).rgb, 1.0); }",
         "inputs": [{"channel": 0, "type": "buffer", "id": "4dXGR8", "sampler": {"filter": "nearest"}}],
         "outputs": [{"id": "4dfGRr", "channel": 0}]},
    ]
}


def zelrun_raw(path, *options):
    """The raw RGBA frame zelrun render writes to standard output."""
    return subprocess.run([ZELRUN, "render", "--shader", path, "--date", zelrun.FIXED_DATE, *options, "-o", "-"],
                          check=True, capture_output=True).stdout


def test_a_render_is_zelruns_own_bytes(tmp_path):
    path = tmp_path / "mouse.glsl"
    path.write_text(MOUSE)
    for program in (MOUSE, path):
        image = zelrun.render(program, width=40, height=24, time=0.5, mouse=(10, 12))
        assert isinstance(image, zelrun.Frame) and image.shape == (24, 40, 4) and image.dtype == numpy.uint8
        assert image.tobytes() == zelrun_raw(str(path), "--width", "40", "--height", "24", "--time", "0.5",
                                              "--mouse", "10,12")
    deep = zelrun.render(MOUSE, width=8, height=4, depth="32bpc")
    assert deep.dtype == numpy.float32 and deep.shape == (4, 8, 4) and 0.0 <= deep.min() and deep.max() <= 1.0


# Values past 1 and below 0, which only a render deeper than 8 bits keeps.
BRIGHT = "void mainImage(out vec4 c, in vec2 p) { c = vec4(p.x * 0.75, 1.0 - p.y, 0.1 + iTime, 1.0); }\n"


@pytest.mark.parametrize("depth", ["16bpc", "32bpc"])
def test_a_deep_render_gives_zelruns_own_floats(tmp_path, depth):
    path = tmp_path / "bright.glsl"
    path.write_text(BRIGHT)
    expected = numpy.frombuffer(zelrun_raw(str(path), "--width", "8", "--height", "4", "--time", "0.25", "--depth",
                                           depth, "--pixel-format", "rgbaf32"), dtype=numpy.float32).reshape(4, 8, 4)
    assert expected.max() > 1.0 and expected.min() < 0.0
    with zelrun.Session(BRIGHT, width=8, height=4, depth=depth, fps=4) as session:
        single = session.render(time=0.25)
        streamed = list(session.frames(1, 1))[0]
    for image in (single, streamed):
        assert image.dtype == numpy.float32 and image.shape == (4, 8, 4)
        assert image.tobytes() == expected.tobytes()


def files_in(folder):
    return [name for _, _, names in os.walk(folder) for name in names]


def test_a_shader_cache_folder_is_checked_then_filled(tmp_path):
    program = tmp_path / "gradient.glsl"
    program.write_text(GRADIENT)
    everyone = tmp_path / "everyone"
    everyone.mkdir()
    everyone.chmod(0o777)
    for call in (lambda: zelrun.render(GRADIENT, width=8, height=4, shader_cache=everyone),
                 lambda: list(zelrun.batch([program], tmp_path / "refused", width=8, height=4, shader_cache=everyone))):
        with pytest.raises(zelrun.Error) as raised:
            call()
        assert raised.value.kind == "usage" and "writable by every user" in raised.value.message
    assert not (tmp_path / "refused").exists()
    # In a process of its own: a folder given is the driver's for the rest of the process.
    script = ("import sys, zelrun\n"
              "zelrun.render(sys.argv[1], width=8, height=4, shader_cache=sys.argv[2])\n"
              "entries = list(zelrun.batch([sys.argv[1]], sys.argv[3], width=8, height=4, shader_cache=sys.argv[4]))\n"
              "assert [e['status'] for e in entries] == ['rendered'], entries\n")
    subprocess.run([sys.executable, "-c", script, str(program), str(tmp_path / "session"), str(tmp_path / "out"),
                    str(tmp_path / "batch")], check=True)
    assert files_in(tmp_path / "session") and files_in(tmp_path / "batch")


def test_frames_come_in_order_as_single_renders_do(tmp_path):
    with zelrun.Session(GRADIENT, width=16, height=8, fps=10) as session:
        frames = list(session.frames(3, 4))
        assert [f.shape for f in frames] == [(8, 16, 4)] * 4
        assert not numpy.array_equal(frames[0], frames[1])
        for n, frame in enumerate(frames, start=3):
            assert numpy.array_equal(frame, session.render(frame=n))
        # Each array is the caller's: rendering more leaves it as it was.
        kept = frames[0].copy()
        list(session.frames(0, 3))
        assert numpy.array_equal(frames[0], kept)


def test_a_buffer_program_carries_each_frame_into_the_next(tmp_path):
    with zelrun.Session(COUNTER, width=4, height=4) as session:
        assert session.render(frame=0)[0, 0, 0] == 1
        # Frame 5 out of order: frames 0 to 4 run first, as zelrun render runs them.
        assert session.render(frame=5)[0, 0, 0] == 6
        assert [int(f[0, 0, 0]) for f in session.frames(6, 3)] == [7, 8, 9]


def test_swapping_programs_leaves_nothing_of_the_last(tmp_path):
    with zelrun.Session(width=24, height=16) as session:
        session.set_program(MOUSE, mouse=(20, 4))
        first = session.render(time=1)
        session.set_program(GRADIENT)
        other = session.render(time=1)
        session.set_program(MOUSE, mouse=(20, 4))
        assert numpy.array_equal(session.render(time=1), first)
        assert not numpy.array_equal(first, other)
        names = {port["name"] for port in session.ports() if port["direction"] == "input"}
        assert {"shader", "width", "time"} <= names


def test_errors_carry_their_kind_and_the_users_lines(tmp_path):
    with pytest.raises(zelrun.CompileError) as raised:
        zelrun.render(BROKEN, width=8, height=8)
    assert raised.value.kind == "compile"
    assert any("Line 3: error: 'undefinedThing'" in line for line in raised.value.log), raised.value.log
    folder = tmp_path / "prog"
    folder.mkdir()
    (folder / "Image.glsl").write_text(BROKEN)
    with pytest.raises(zelrun.CompileError) as raised:
        zelrun.render(folder, width=8, height=8)
    assert any(line.startswith(str(folder / "Image.glsl") + ":3: error") for line in raised.value.log), raised.value.log
    for call, kind in [
        (lambda: zelrun.render(str(tmp_path / "missing.glsl")), "input"),
        (lambda: zelrun.render(GRADIENT, width=0), "usage"),
        (lambda: zelrun.render(GRADIENT, mouse=(1, 2, 3)), "usage"),
        (lambda: zelrun.render(GRADIENT, date="yesterday"), "usage"),
        (lambda: zelrun.render('{"renderpass": 3}'), "input"),
        (lambda: zelrun.render(GRADIENT, time=1, frame=2), "usage"),
    ]:
        with pytest.raises(zelrun.Error) as raised:
            call()
        assert raised.value.kind == kind, raised.value
    session = zelrun.Session(width=8, height=8)
    with pytest.raises(zelrun.Error, match="no program yet"):
        session.render()
    session.close()
    with pytest.raises(zelrun.Error, match="closed"):
        session.set_program(GRADIENT)


def test_batch_yields_the_reports_entries(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "gradient.glsl").write_text(GRADIENT)
    (tmp_path / "in" / "broken.glsl").write_text(BROKEN)
    out = tmp_path / "out"
    entries = {e["id"]: e for e in zelrun.batch([tmp_path / "in"], out, width=32, height=16, thumbnail=(8, 4), jobs=2)}
    assert entries["gradient"]["status"] == "rendered"
    assert entries["broken"]["status"] == "compile-error"
    assert any("Line 3" in line for line in entries["broken"]["log"])
    with open(out / "report.jsonl") as report:
        assert sorted(json.loads(line)["id"] for line in report) == ["broken", "gradient"]
    thumbnail = zelrun.scale_down(zelrun.render(GRADIENT, width=32, height=16), 8, 4)
    assert _png_pixels((out / "gradient.png").read_bytes()) == (8, 4, thumbnail.tobytes())
    # Run again: nothing left to do.
    assert list(zelrun.batch([tmp_path / "in"], out, width=32, height=16, thumbnail=(8, 4))) == []
    with pytest.raises(zelrun.Error) as raised:
        list(zelrun.batch([tmp_path / "in"], out, thumbnail=(0, 4)))
    assert raised.value.kind == "usage"


def _png_pixels(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG whose rows are unfiltered or Sub-filtered."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, chunks = 8, {}
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind = data[position + 4:position + 8]
        chunks[kind] = chunks.get(kind, b"") + data[position + 8:position + 8 + length]
        position += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (8, 6)
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = width * 4
    pixels = bytearray()
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        assert kind in (0, 1)
        if kind == 1:
            for i in range(4, stride):
                row[i] = (row[i] + row[i - 4]) & 0xFF
        pixels += row
    return width, height, bytes(pixels)


def test_a_notebook_shows_a_frame_as_its_picture():
    image = zelrun.render(GRADIENT, width=10, height=6)
    assert _png_pixels(image._repr_png_()) == (10, 6, image.tobytes())


SLOW = """#define S4(a) x = sin(x + a); x = sin(x + a + 0.1); x = sin(x + a + 0.2); x = sin(x + a + 0.3);
#define S16(a) S4(a) S4(a + 1.0) S4(a + 2.0) S4(a + 3.0)
void mainImage(out vec4 c, in vec2 p) {
  float x = p.x;
  for (int i = 0; i < 65535; i++) { S16(1.0) S16(5.0) S16(9.0) S16(13.0) }
  c = vec4(x);
}
"""


def test_ctrl_c_ends_a_long_render_with_keyboard_interrupt(tmp_path):
    import signal
    import sys
    import time
    script = """
import sys, zelrun
session = zelrun.Session(sys.argv[1], width=128, height=128, timeout=600)
print("rendering", flush=True)
try:
    session.render()
    print("rendered", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", session.closed, flush=True)
"""
    child = subprocess.Popen([sys.executable, "-c", script, SLOW], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "rendering"
    # Into the wait: its composition busy drawing, a third of a second of processor time on.
    composition = _busy_child(child.pid, limit=60)
    assert composition, "the composition never started drawing"
    interrupted = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    # The render would take minutes; the hurried stop of its composition about a second.
    assert time.monotonic() - interrupted < 20
    assert out.strip() == "KeyboardInterrupt True"


def _busy_child(pid, limit):
    """A child process of `pid` once its processor time has grown by a third of a second."""
    import time
    ticks, first, deadline = os.sysconf("SC_CLK_TCK"), {}, time.monotonic() + limit
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                children = open("/proc/%d/task/%s/children" % (pid, task)).read().split()
            except OSError:
                continue
            for child in map(int, children):
                try:
                    used = int(open("/proc/%d/stat" % child).read().rsplit(")", 1)[1].split()[11])
                except (OSError, IndexError, ValueError):
                    continue
                if used - first.setdefault(child, used) > ticks / 3:
                    return child
        time.sleep(0.02)
    return None
