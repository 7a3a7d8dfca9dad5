"""The window-residuals library, loaded through ctypes: each call of include/window_residuals.h
with numpy arrays in and out, and its statuses as exceptions. Every rule of the program (the
windows, the reading of in.dat, the window sizes, the note, the records' text, the replacement
of the results, the messages) is the library's; this module only carries values across."""
import ctypes
import os
from pathlib import Path

import numpy as np

from ._errors import Cancelled, ProgramError

INTERFACE = 3  # the interface of include/window_residuals.h that this module speaks
LIBRARY_NAME = "window_residuals.dll" if os.name == "nt" else "libwindow_residuals.so"
PACKAGE_LIBRARY = Path(__file__).resolve().parent / LIBRARY_NAME
_MESSAGE_BYTES = 4096

OK, FAILED, CANCELLED, BAD_ARGUMENT = 0, 1, 2, 3
STATISTICS, RESIDUALS, SPRING = 0, 1, 2
RESULT_FILES = 3

_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_double, ctypes.c_void_p)
_CANCEL = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
_float_p = ctypes.POINTER(ctypes.c_float)
_double_p = ctypes.POINTER(ctypes.c_double)
_int32_p = ctypes.POINTER(ctypes.c_int32)
_int64_p = ctypes.POINTER(ctypes.c_int64)
_size_p = ctypes.POINTER(ctypes.c_size_t)
_char_p, _void_p = ctypes.c_char_p, ctypes.c_void_p
_int, _int32, _int64, _size, _float = ctypes.c_int, ctypes.c_int32, ctypes.c_int64, ctypes.c_size_t, ctypes.c_float

# Each call's result and arguments, as the header declares them.
_CALLS = {
    "wr_version": (_char_p, []),
    "wr_interface": (_int32, []),
    "wr_window_figures": (_int, [_float_p, _float_p, _float_p, _int64, _float, _float, _int64_p, _int64, _int32_p,
                                 _double_p, _double_p, _double_p, _int64_p, _PROGRESS, _CANCEL, _void_p, _char_p,
                                 _size]),
    "wr_window_bounds": (_int, [_float_p, _int64, _float, _float_p, _float_p, _char_p, _size]),
    "wr_check_window_size": (_int, [_float, _char_p, _char_p, _size]),
    "wr_check_samples_read": (_int, [_int64, _int64, _char_p, _size]),
    "wr_check_records": (_int, [_int64, _int64, _char_p, _size]),
    "wr_read_samples": (_int, [_char_p, _int64, _int64, ctypes.POINTER(_void_p), _char_p, _size]),
    "wr_samples_count": (_int64, [_void_p]),
    "wr_samples_x": (_float_p, [_void_p]),
    "wr_samples_y": (_float_p, [_void_p]),
    "wr_samples_z": (_float_p, [_void_p]),
    "wr_samples_lines": (_int64, [_void_p]),
    "wr_samples_skipped": (_int64, [_void_p]),
    "wr_samples_skipped_lines": (_int64_p, [_void_p]),
    "wr_samples_size_before": (_int64, [_void_p]),
    "wr_samples_modified_before": (_int64, [_void_p]),
    "wr_samples_size_after": (_int64, [_void_p]),
    "wr_samples_modified_after": (_int64, [_void_p]),
    "wr_samples_ends_file": (_int32, [_void_p]),
    "wr_samples_free": (None, [_void_p]),
    "wr_skipped_lines_shown": (_int32, []),
    "wr_read_window_size": (_int, [_char_p, _char_p, _float_p, _size_p, _char_p, _size]),
    "wr_largest_magnitude": (_float, [_float_p, _int64]),
    "wr_precision_notes": (_int32, [_float, _float, _float, _float, _char_p, _size]),
    "wr_result_name": (_char_p, [_int32]),
    "wr_result_header": (_char_p, [_int32]),
    "wr_result_trailer": (_char_p, [_int32]),
    "wr_records_text": (_int, [_float_p, _float_p, _float_p, _int32_p, _double_p, _double_p, _double_p, _int64,
                               ctypes.POINTER(_void_p), ctypes.POINTER(_void_p), _char_p, _size]),
    "wr_records_lengths": (_int, [_float_p, _float_p, _float_p, _int32_p, _double_p, _double_p, _double_p, _int64_p,
                                  _int64, _int64_p, _int64_p, _char_p, _size]),
    "wr_records_write": (_int, [ctypes.POINTER(_char_p), _int64_p, _float_p, _float_p, _float_p, _int32_p, _double_p,
                                _double_p, _double_p, _int64, _char_p, _size]),
    "wr_text_data": (_void_p, [_void_p]),
    "wr_text_length": (_int64, [_void_p]),
    "wr_text_free": (None, [_void_p]),
    "wr_results_begin": (_int, [_char_p, ctypes.POINTER(_void_p), _char_p, _size]),
    "wr_results_temporary": (_char_p, [_void_p, _int32]),
    "wr_results_reserve": (_int, [_void_p, _int32, _int64, _char_p, _size]),
    "wr_results_extend": (_int, [_void_p, _int32, _int64, _char_p, _size]),
    "wr_results_write": (_int, [_void_p, _int32, _char_p, _int64, _char_p, _size]),
    "wr_results_finish": (_int, [_void_p, _char_p, _size]),
    "wr_results_replace": (_int, [_void_p, _char_p, _size]),
    "wr_results_free": (None, [_void_p]),
    "wr_message_count": (_int32, []),
    "wr_message_key": (_char_p, [_int32]),
    "wr_message_text": (_char_p, [_int32]),
    "wr_message_also": (_char_p, [_int32]),
    "wr_message": (_int, [_char_p, ctypes.POINTER(_char_p), _int32, _char_p, _size]),
}

_loaded = {}


def load(library=None):
    """The library at `library` (a path; by default the one inside this package), loaded once."""
    path = os.path.abspath(os.fspath(library) if library is not None else PACKAGE_LIBRARY)
    if path in _loaded:
        return _loaded[path]
    if not os.path.isfile(path):
        raise FileNotFoundError(f"No window-residuals library at {path}")
    try:
        dll = ctypes.CDLL(path)
    except OSError as error:
        raise OSError(f"{path} is not a window-residuals library that this system can load: {error}") from None
    for name, (result, arguments) in _CALLS.items():
        try:
            call = getattr(dll, name)
        except AttributeError:
            raise OSError(f"{path} is not a window-residuals library: it has no {name}") from None
        call.restype, call.argtypes = result, arguments
    if dll.wr_interface() != INTERFACE:
        raise OSError(f"{path} speaks interface {dll.wr_interface()} of window-residuals; this package speaks"
                      f" {INTERFACE}")
    _loaded[path] = dll
    return dll


def _buffer():
    return ctypes.create_string_buffer(_MESSAGE_BYTES)


def _text(buffer):
    return buffer.value.decode("utf-8", "replace")


def _check(status, buffer):
    """Raises the exception of a status other than OK: ProgramError with the program's message."""
    if status == OK:
        return
    text = _text(buffer)
    if status == CANCELLED:
        raise Cancelled("the run was cancelled")
    if status == FAILED:
        raise ProgramError(text, 1)
    raise ValueError(text)


def _floats(values):
    return np.ascontiguousarray(values, dtype=np.float32)


def _pointer(array, kind):
    return array.ctypes.data_as(kind) if array is not None else None


class _Callbacks:
    """The caller's progress and cancel as the library's callbacks. A KeyboardInterrupt or any
    other exception inside them cancels the call, and is raised again once it has returned."""

    def __init__(self, progress, is_cancelled):
        self.raised = None

        def on_progress(fraction, _):
            if progress is not None and self.raised is None:
                try:
                    progress(fraction)
                except BaseException as error:  # noqa: B902: raised again after the call
                    self.raised = error

        def on_cancel(_):
            # Asked even without is_cancelled: Python's own signal handlers run here, so that a
            # Ctrl-C stops the call.
            if self.raised is None:
                try:
                    return 1 if is_cancelled is not None and is_cancelled() else 0
                except BaseException as error:  # noqa: B902
                    self.raised = error
            return 1

        self.progress, self.cancel = _PROGRESS(on_progress), _CANCEL(on_cancel)

    def check(self):
        if self.raised is not None:
            raise self.raised


def window_figures(x, y, z, dx, dy, *, centres=None, progress=None, is_cancelled=None, library=None):
    """The windows' figures of float32 samples: npts_win (int32), mean, std_dev, residual (float64),
    for every sample or for `centres` (their numbers), and the number of windows with a sample."""
    dll = load(library)
    x, y, z = _floats(x), _floats(y), _floats(z)
    if not x.ndim == y.ndim == z.ndim == 1 or not x.size == y.size == z.size:
        raise ValueError("x, y and z must be one-dimensional arrays of the same length")
    chosen = None if centres is None else np.ascontiguousarray(centres, dtype=np.int64)
    wanted = x.size if chosen is None else chosen.size
    npts_win = np.empty(wanted, dtype=np.int32)
    mean, std_dev, residual = (np.empty(wanted) for _ in range(3))
    records = ctypes.c_int64(0)
    callbacks = _Callbacks(progress, is_cancelled)
    buffer = _buffer()
    status = dll.wr_window_figures(
        _pointer(x, _float_p), _pointer(y, _float_p), _pointer(z, _float_p), x.size, float(dx), float(dy),
        _pointer(chosen, _int64_p), wanted, _pointer(npts_win, _int32_p), _pointer(mean, _double_p),
        _pointer(std_dev, _double_p), _pointer(residual, _double_p), ctypes.byref(records), callbacks.progress,
        callbacks.cancel, None, buffer, len(buffer))
    callbacks.check()
    _check(status, buffer)
    return npts_win, mean, std_dev, residual, records.value


def window_bounds(centres, half_width, *, library=None):
    """The bounds centres - half_width and centres + half_width of windows along one axis, rounded
    to single precision as the program rounds a window's bounds: two float32 arrays."""
    centres = _floats(centres)
    lows, highs = np.empty_like(centres), np.empty_like(centres)
    buffer = _buffer()
    _check(load(library).wr_window_bounds(_pointer(centres, _float_p), centres.size, float(half_width),
                                          _pointer(lows, _float_p), _pointer(highs, _float_p), buffer, len(buffer)),
           buffer)
    return lows, highs


def check_window_size(value, name, *, library=None):
    """Raises ProgramError with the program's message where a float32 size holds no sample."""
    buffer = _buffer()
    _check(load(library).wr_check_window_size(float(value), name.encode(), buffer, len(buffer)), buffer)


def check_samples_read(samples, lines_skipped, *, library=None):
    """Raises ProgramError where lines were skipped and not one sample was read."""
    buffer = _buffer()
    _check(load(library).wr_check_samples_read(int(samples), int(lines_skipped), buffer, len(buffer)), buffer)


def check_records(samples, records, *, library=None):
    """Raises ProgramError where samples were given and not one window holds a sample."""
    buffer = _buffer()
    _check(load(library).wr_check_records(int(samples), int(records), buffer, len(buffer)), buffer)


class Samples:
    """The samples of the lines of in.dat that begin in a byte range, and what else the lines gave."""

    def __init__(self, x, y, z, lines, skipped, skipped_lines, state_before, state_after, ends_file):
        self.x, self.y, self.z = x, y, z
        self.lines, self.skipped, self.skipped_lines = lines, skipped, skipped_lines
        self.state_before, self.state_after, self.ends_file = state_before, state_after, ends_file


def _array(pointer, count, dtype):
    if count == 0:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer, shape=(count,)).astype(dtype, copy=True)


def read_samples(path, begin=0, end=-1, *, library=None):
    """The samples of the lines of the file at `path` that begin in bytes [begin, end) (end -1: to
    its end), read as the program reads in.dat; line numbers count from 1 at the range's first."""
    dll = load(library)
    handle = ctypes.c_void_p()
    buffer = _buffer()
    _check(dll.wr_read_samples(os.fsencode(path) if os.name != "nt" else os.fspath(path).encode("utf-8"),
                               int(begin), int(end), ctypes.byref(handle), buffer, len(buffer)), buffer)
    try:
        count = dll.wr_samples_count(handle)
        skipped = dll.wr_samples_skipped(handle)
        shown = min(skipped, dll.wr_skipped_lines_shown())
        return Samples(_array(dll.wr_samples_x(handle), count, np.float32),
                       _array(dll.wr_samples_y(handle), count, np.float32),
                       _array(dll.wr_samples_z(handle), count, np.float32),
                       dll.wr_samples_lines(handle), skipped,
                       _array(dll.wr_samples_skipped_lines(handle), shown, np.int64),
                       (dll.wr_samples_size_before(handle), dll.wr_samples_modified_before(handle)),
                       (dll.wr_samples_size_after(handle), dll.wr_samples_modified_after(handle)),
                       bool(dll.wr_samples_ends_file(handle)))
    finally:
        dll.wr_samples_free(handle)


def skipped_lines_shown(*, library=None):
    """How many skipped lines the console names one by one."""
    return int(load(library).wr_skipped_lines_shown())


def read_window_size(text, name, *, library=None):
    """A window size read from text as the console reads an answer: (its float32 value, the bytes
    taken). Raises ProgramError with the program's message for an answer that is no window."""
    dll = load(library)
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    value, stop = ctypes.c_float(0.0), ctypes.c_size_t(0)
    buffer = _buffer()
    _check(dll.wr_read_window_size(data, name.encode(), ctypes.byref(value), ctypes.byref(stop), buffer,
                                   len(buffer)), buffer)
    return np.float32(value.value), stop.value


def largest_magnitude(values, *, library=None):
    """The largest finite |value| of float32 values, 0 where none is finite."""
    values = _floats(values)
    return np.float32(load(library).wr_largest_magnitude(_pointer(values, _float_p), values.size))


def precision_notes(largest_x, largest_y, dx, dy, *, library=None):
    """The notes the console writes for coordinates held coarser than the window, each without its
    line break."""
    buffer = _buffer()
    load(library).wr_precision_notes(float(largest_x), float(largest_y), float(dx), float(dy), buffer, len(buffer))
    return [line for line in _text(buffer).split("\n") if line]


def result_names(*, library=None):
    dll = load(library)
    return [dll.wr_result_name(k).decode() for k in range(RESULT_FILES)]


def result_header(file, *, library=None):
    return load(library).wr_result_header(file)


def result_trailer(file, *, library=None):
    return load(library).wr_result_trailer(file)


class Text:
    """Bytes the library made, seen without a copy until closed."""

    def __init__(self, dll, handle):
        self._dll, self._handle = dll, handle

    def view(self):
        length = self._dll.wr_text_length(self._handle)
        if length == 0:
            return memoryview(b"")
        return memoryview((ctypes.c_char * length).from_address(self._dll.wr_text_data(self._handle))).cast("B")

    def close(self):
        if self._handle:
            self._dll.wr_text_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def records_text(x, y, z, npts_win, mean, std_dev, residual, *, library=None):
    """The records of statistics.dat and of out.dat (and out.spr) of the given samples, in their
    order, for each whose window holds a sample: two Text, to be closed."""
    dll = load(library)
    x, y, z = _floats(x), _floats(y), _floats(z)
    npts_win = np.ascontiguousarray(npts_win, dtype=np.int32)
    mean, std_dev, residual = (np.ascontiguousarray(column, dtype=np.float64) for column in (mean, std_dev, residual))
    statistics, residuals = ctypes.c_void_p(), ctypes.c_void_p()
    buffer = _buffer()
    _check(dll.wr_records_text(_pointer(x, _float_p), _pointer(y, _float_p), _pointer(z, _float_p),
                               _pointer(npts_win, _int32_p), _pointer(mean, _double_p), _pointer(std_dev, _double_p),
                               _pointer(residual, _double_p), x.size, ctypes.byref(statistics),
                               ctypes.byref(residuals), buffer, len(buffer)), buffer)
    return Text(dll, statistics), Text(dll, residuals)


def _figures(x, y, z, npts_win, mean, std_dev, residual):
    """The columns of records as the library takes them, checked to be of one length."""
    columns = [_floats(x), _floats(y), _floats(z), np.ascontiguousarray(npts_win, dtype=np.int32)]
    columns += [np.ascontiguousarray(column, dtype=np.float64) for column in (mean, std_dev, residual)]
    if any(column.ndim != 1 or column.size != columns[0].size for column in columns):
        raise ValueError("the figures must be one-dimensional arrays of the same length")
    kinds = (_float_p,) * 3 + (_int32_p,) + (_double_p,) * 3
    return columns[0].size, [_pointer(column, kind) for column, kind in zip(columns, kinds)], columns


def records_lengths(x, y, z, npts_win, mean, std_dev, residual, part_ends, *, library=None):
    """The bytes of the records' text of consecutive parts of the samples (part k up to sample
    part_ends[k]), in statistics.dat and in out.dat: two int64 arrays, a length for each part."""
    dll = load(library)
    count, pointers, _kept = _figures(x, y, z, npts_win, mean, std_dev, residual)
    ends = np.ascontiguousarray(part_ends, dtype=np.int64)
    if ends.size and ends[-1] > count:
        raise ValueError("a part ends past the last sample")
    statistics, residuals = np.zeros(ends.size, dtype=np.int64), np.zeros(ends.size, dtype=np.int64)
    buffer = _buffer()
    _check(dll.wr_records_lengths(*pointers, _pointer(ends, _int64_p), ends.size, _pointer(statistics, _int64_p),
                                  _pointer(residuals, _int64_p), buffer, len(buffer)), buffer)
    return statistics, residuals


def _path_bytes(path):
    return os.fsencode(path) if os.name != "nt" else os.fspath(path).encode("utf-8")


def write_records(paths, offsets, x, y, z, npts_win, mean, std_dev, residual, *, library=None):
    """Writes the records' text into existing files at offsets: paths and offsets a result file
    each (statistics.dat, out.dat, out.spr; a path None leaves that file out). Raises ProgramError
    "File NAME could not be written: REASON"."""
    dll = load(library)
    count, pointers, _kept = _figures(x, y, z, npts_win, mean, std_dev, residual)
    names = (ctypes.c_char_p * RESULT_FILES)(*[None if path is None else _path_bytes(path) for path in paths])
    at = np.ascontiguousarray([0 if offset is None else offset for offset in offsets], dtype=np.int64)
    if len(paths) != RESULT_FILES or at.size != RESULT_FILES:
        raise ValueError("a path and an offset for each of the three result files")
    buffer = _buffer()
    _check(dll.wr_records_write(names, _pointer(at, _int64_p), *pointers, count, buffer, len(buffer)), buffer)


class Results:
    """The three result files of a run in `folder`, from their beginning to their replacement:
    begun as temporaries beside the results, written, finished, then put in place together."""

    def __init__(self, folder, *, library=None):
        self._dll = load(library)
        self._handle = ctypes.c_void_p()
        buffer = _buffer()
        _check(self._dll.wr_results_begin(os.fsencode(folder) if os.name != "nt" else os.fspath(folder).encode(),
                                          ctypes.byref(self._handle), buffer, len(buffer)), buffer)

    def temporary(self, file):
        """The path of a file's temporary, which other processes may write into at offsets."""
        return os.fsdecode(self._dll.wr_results_temporary(self._handle, file))

    def reserve(self, file, length):
        buffer = _buffer()
        _check(self._dll.wr_results_reserve(self._handle, file, int(length), buffer, len(buffer)), buffer)

    def extend(self, file, length):
        """Makes a file `length` bytes longer at once: room that other processes fill at offsets."""
        buffer = _buffer()
        _check(self._dll.wr_results_extend(self._handle, file, int(length), buffer, len(buffer)), buffer)

    def write(self, file, data):
        """Appends bytes (or what a buffer holds) to a file."""
        if not isinstance(data, bytes):
            view = memoryview(data).cast("B")
            data = bytes(view) if view.readonly else ctypes.cast((ctypes.c_char * len(view)).from_buffer(view),
                                                                  ctypes.c_char_p)
            length = len(view)
        else:
            length = len(data)
        buffer = _buffer()
        _check(self._dll.wr_results_write(self._handle, file, data, length, buffer, len(buffer)), buffer)

    def finish(self):
        buffer = _buffer()
        _check(self._dll.wr_results_finish(self._handle, buffer, len(buffer)), buffer)

    def replace(self):
        """Puts the three in place; returns the console's lines told (each with its line break
        first). Raises ProgramError whose message holds the failure and the lines told."""
        buffer = ctypes.create_string_buffer(4 * _MESSAGE_BYTES)
        status = self._dll.wr_results_replace(self._handle, buffer, len(buffer))
        told = _text(buffer)
        if status != OK:
            raise ProgramError(told[1:] if told.startswith("\n") else told, 1)
        return told

    def close(self):
        """Removes what is left of the temporaries; the earlier results stay."""
        if self._handle:
            self._dll.wr_results_free(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def messages(*, library=None):
    """Every message of the program: (key, text as the documents write it, what else it is told with)."""
    dll = load(library)
    return [(dll.wr_message_key(k).decode(), dll.wr_message_text(k).decode(), dll.wr_message_also(k).decode())
            for k in range(dll.wr_message_count())]


def message(key, *parts, library=None):
    """The program's message `key` with its parts, without a line break before it."""
    dll = load(library)
    encoded = [str(part).encode("utf-8") for part in parts]
    array = (ctypes.c_char_p * max(1, len(encoded)))(*encoded)
    buffer = _buffer()
    _check(dll.wr_message(key.encode(), array, len(encoded), buffer, len(buffer)), buffer)
    return _text(buffer)


def version(*, library=None):
    return load(library).wr_version().decode()
