"""Render Shadertoy-form fragment programs on the GPU from Python.

    import zelrun
    image = zelrun.render("void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.5, 1.0); }",
                          width=320, height=180)
    image.shape          # (180, 320, 4), uint8, straight RGBA, top row first

A program is its text, a program file, a folder of pass files, or the site's export (a path
ending in .json, or its JSON text). `Session` keeps one composition warm and swaps programs in
place; `batch` renders many, as `zelrun batch` does, yielding its report entries.

Every array is the caller's own: the composition's surface is converted once, straight into
the array's memory, and nothing refers to the surface after that.
"""

import json
import os
import queue
import struct
import threading
import zlib

import numpy

from . import _zelrun

__all__ = ["render", "Session", "batch", "Frame", "Error", "CompileError", "scale_down", "composition_path"]

FIXED_DATE = _zelrun.fixed_date


class Error(Exception):
    """A failure of a render: `kind` says what failed, `message` says it in words, `log` holds
    what the composition said, a line each.

    Kinds: "usage" (a setting that is no such value), "input" (a program or picture that cannot
    be read or used), "missing" (the composition lacks an input the program needs), "compile"
    (the program did not compile: `log` holds the compiler's lines, in the user's line
    numbers), "image" (no image for another reason), "launch", "timeout", "died", "protocol",
    "file", "interrupted".
    """

    def __init__(self, kind, message, log=()):
        super().__init__(message)
        self.kind = kind
        self.message = message
        self.log = list(log)

    def __str__(self):
        return "\n  ".join([self.message] + self.log)


class CompileError(Error):
    """The program did not compile. `log` holds the compiler's lines ("Image: Line 3: error:
    …", or "prog/Buffer A.glsl:7: error: …" for a folder), in the user's line numbers."""


def _translate(error):
    kind, message = error.args[0] if len(error.args) == 1 else error.args
    if kind == "image":
        status, head, log = _zelrun.explain_no_image(message)
        if status == "compile-error":
            return CompileError("compile", head, log)
        return Error("image", head, log)
    return Error(kind, message)


class _Translated:
    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if isinstance(value, _zelrun.RunnerError):
            raise _translate(value) from None
        return False


def composition_path(composition=None):
    """The shadertoy composition's executable: `composition`, else $ZELRUN_COMPOSITION, else
    the one installed with the package, else the one of the build it was built in."""
    if composition:
        return os.fspath(composition)
    if os.environ.get("ZELRUN_COMPOSITION"):
        return os.environ["ZELRUN_COMPOSITION"]
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "shadertoy")
    if os.path.exists(here):
        return here
    if _zelrun.built_composition and os.path.exists(_zelrun.built_composition):
        return _zelrun.built_composition
    raise Error("launch", "There is no shadertoy composition: install the package with its composition "
                "(pip install ./python), or name one with composition= or $ZELRUN_COMPOSITION")


def _program_text(program):
    if isinstance(program, os.PathLike):
        return os.fspath(program)
    if isinstance(program, (dict, list)):
        return json.dumps(program)
    if isinstance(program, bytes):
        return program.decode("utf-8")
    if not isinstance(program, str):
        raise Error("usage", "A program is its text, a path, or the site's export, not %s" % type(program).__name__)
    return program


def _date_text(date):
    if date is None:
        return None
    if hasattr(date, "isoformat"):
        return date.isoformat()
    return str(date)


def _mouse_text(mouse):
    if mouse is None:
        return None
    if isinstance(mouse, str):
        return mouse
    values = list(mouse)
    if len(values) not in (2, 4):
        raise Error("usage", "mouse must be (x, y) or (x, y, click_x, click_y), in pixels")
    return ",".join(repr(float(v)) for v in values)


def _program_options(mouse=None, date=None, channels=None, alpha=None, media=None, missing_textures=None,
                     strict_inputs=False):
    options = {"mouse": _mouse_text(mouse), "date": _date_text(date), "alpha": alpha,
               "media": os.fspath(media) if media is not None else None,
               "missing_textures": missing_textures or "stop", "strict_inputs": bool(strict_inputs)}
    if channels is not None:
        if isinstance(channels, (str, os.PathLike)):
            channels = [channels]
        options["channels"] = [os.fspath(c) if c is not None else None for c in channels]
    return options


def _png(array):
    """PNG bytes of an H×W×4 (or ×3) array: uint8, or floats from 0 to 1."""
    pixels = numpy.asarray(array)
    if pixels.dtype != numpy.uint8:
        pixels = (numpy.clip(pixels, 0.0, 1.0) * 255.0 + 0.5).astype(numpy.uint8)
    height, width, channels = pixels.shape
    colour = {3: 2, 4: 6}[channels]
    rows = numpy.zeros((height, width * channels + 1), dtype=numpy.uint8)
    rows[:, 1:] = pixels.reshape(height, width * channels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows.tobytes(), 6))
            + chunk(b"IEND", b""))


class Frame(numpy.ndarray):
    """A rendered frame: an H×W×4 numpy array, straight RGBA, top row first, that a notebook
    shows as a picture: uint8 at 8bpc; float32 at 16bpc and 32bpc, the values the program drew
    (above 1 and below 0 kept; the picture clamps them)."""

    def _repr_png_(self):
        if self.ndim != 3 or self.shape[2] not in (3, 4):
            return None
        return _png(self)

    def save_png(self, path):
        with open(path, "wb") as out:
            out.write(_png(self))


def _folder(path):
    return None if path is None else os.fspath(path)


def _frame(array):
    return array.view(Frame)


def _frame_time(frame, time, fps):
    if frame is not None and time is not None:
        raise Error("usage", "Give time= or frame=, not both")
    if not fps > 0:
        raise Error("usage", "fps must be a number more than 0")
    if frame is not None:
        frame = int(frame)
        if frame < 0:
            raise Error("usage", "frame must be 0 or more")
        return frame, frame / fps
    time = 0.0 if time is None else float(time)
    return int(time * fps // 1), time


class Session:
    """One composition kept warm, rendering one program at a time; set_program swaps another
    in place, paying its compile and no process start.

        with zelrun.Session(width=320, height=180) as session:
            session.set_program("shaders/plasma.glsl")
            first = session.render(time=1.0)
            for frame in session.frames(0, 60):
                ...
    """

    def __init__(self, program=None, width=640, height=480, depth="8bpc", fps=30, timeout=30, composition=None,
                 shader_cache=None, **program_options):
        self.fps = float(fps)
        self._options = _program_options(**program_options)
        with _Translated():
            self._session = _zelrun.Session(composition_path(composition), float(timeout), int(width), int(height),
                                            depth, _folder(shader_cache))
        if program is not None:
            self.set_program(program)

    def set_program(self, program, **program_options):
        """Swaps the program in: its text, a program file, a folder of pass files, or the site's
        export. Settings given here (mouse, date, channels, alpha, media, missing_textures,
        strict_inputs) replace the session's for this program."""
        options = dict(self._options)
        options.update({k: v for k, v in _program_options(**program_options).items() if k in program_options
                        or (k == "channels" and "channels" in program_options)})
        with _Translated():
            self._session.set_program(_program_text(program), options)

    def render(self, time=None, frame=None, fps=None):
        """One frame at `time` seconds (or frame number `frame`, at time frame / fps)."""
        fps = float(fps or self.fps)
        number, at = _frame_time(frame, time, fps)
        with _Translated():
            return _frame(self._session.render(number, at, fps))

    def frames(self, start=0, count=1, fps=None):
        """Frames start … start + count − 1, at time n / fps: each next frame starts drawing as
        the one before is read, as `zelrun sequence` renders them. Each array is the caller's."""
        fps = float(fps or self.fps)
        start, count = int(start), int(count)
        if start < 0 or count < 0:
            raise Error("usage", "start and count must be 0 or more")
        with _Translated():
            stream = self._session.frames(start, count, fps)
        try:
            while True:
                with _Translated():
                    try:
                        frame = next(stream)
                    except StopIteration:
                        return
                yield _frame(frame)
        finally:
            stream.stop()

    def ports(self):
        """The composition's published ports: dicts of direction, name, type, details, value."""
        with _Translated():
            return self._session.ports()

    @property
    def left_out(self):
        """What of the program is left out (a Sound pass, a webcam channel), a line each."""
        return list(self._session.left_out)

    def close(self):
        """Stops the composition; the session renders no more."""
        self._session.close()

    @property
    def closed(self):
        return self._session.closed

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        session = getattr(self, "_session", None)
        if session is not None and not session.closed:
            session.close()


def render(program, width=640, height=480, time=None, frame=None, fps=30, depth="8bpc", timeout=30, composition=None,
           shader_cache=None, **program_options):
    """Renders one frame of `program` (its text, a program file, a folder of pass files, or the
    site's export) in a composition of its own: an H×W×4 Frame, uint8 (float32, the program's
    own values, at 16bpc and 32bpc).
    Settings: mouse=(x, y[, cx, cy]), date= (ISO text or datetime; default a fixed date, so
    that renders repeat), channels=[picture paths], alpha="opaque"|"keep", media= (the
    textures' folder of an export), missing_textures="stop"|"black", strict_inputs=.
    shader_cache= names a folder for the GL driver's compiled programs, as zelrun's
    --shader-cache does: from then on for every composition this process starts."""
    with Session(width=width, height=height, depth=depth, fps=fps, timeout=timeout, composition=composition,
                 shader_cache=shader_cache, **program_options) as session:
        session.set_program(program)
        return session.render(time=time, frame=frame)


def scale_down(image, width, height):
    """The image (H×W×4 uint8) scaled down to width × height by averaging exact coverage in
    linear light, as `zelrun batch --thumbnail` does."""
    with _Translated():
        return _frame(_zelrun.scale_down(numpy.ascontiguousarray(image, dtype=numpy.uint8), int(width), int(height)))


_SUMMARY = object()


def batch(inputs, output, width=640, height=480, time=None, frame=None, fps=30, frames=1, thumbnail=None, jobs=None,
          timeout=30, force=False, depth="8bpc", png_level=1, composition=None, shader_cache=None, **program_options):
    """Renders many programs as `zelrun batch` does, into the folder `output` with its
    report.jsonl, yielding each report entry (a dict: id, status, source, message, log, seconds,
    outputs) as it is written. Inputs: program files, folders of pass files, the site's exports,
    or folders of these. thumbnail=(w, h) scales each image down. Stopping the iteration (or
    Ctrl-C) stops the batch; the report holds every program finished."""
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    options = {"output": os.fspath(output), "width": int(width), "height": int(height), "depth": depth,
               "fps": float(fps), "frames": int(frames), "time": time, "frame": frame,
               "thumbnail": tuple(thumbnail) if thumbnail is not None else None, "jobs": jobs,
               "timeout": float(timeout), "force": bool(force), "png_level": int(png_level),
               "composition": composition_path(composition), "shader_cache": _folder(shader_cache)}
    arguments = [os.fspath(i) for i in inputs]
    entries = queue.Queue()
    outcome = {}
    interrupt = _zelrun.Interrupt()

    def run():
        try:
            outcome["summary"] = _zelrun.batch(arguments, options, _program_options(**program_options),
                                               lambda line: entries.put(json.loads(line)), lambda line: None,
                                               interrupt)
        except BaseException as error:
            outcome["error"] = error
        finally:
            entries.put(_SUMMARY)

    # The batch waits on its own thread; this one takes each entry as it comes, and a
    # KeyboardInterrupt or a generator closed early ends it through the batch's interrupt.
    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    try:
        while True:
            try:
                entry = entries.get(timeout=0.05)
            except queue.Empty:
                continue
            if entry is _SUMMARY:
                break
            yield entry
    finally:
        if worker.is_alive():
            interrupt.set()
        worker.join()
    if "error" in outcome:
        error = outcome["error"]
        if isinstance(error, _zelrun.RunnerError):
            raise _translate(error) from None
        raise error

