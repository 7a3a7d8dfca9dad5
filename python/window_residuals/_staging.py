"""The three result files written whole or not at all, as the program writes them: each to a
temporary file beside its name, the three then put in place together in steps that can be undone,
and every failure told in the program's words."""
import errno
import os
import secrets
import stat

NAMES = ("statistics.dat", "out.dat", "out.spr")  # the order in which the run writes and replaces them
_ATTEMPTS = 100
_WRITE_BYTES = 1 << 20  # written at a time: a piece the system's file cache takes fastest
# link() failures that mean the file system makes no hard links (or not of this file).
_NO_LINKS = {errno.EPERM, errno.EOPNOTSUPP, errno.EMLINK, errno.ENOSYS}


def _reason(error):
    """The system's own words for a failure, as the C library gives them."""
    if os.name == "nt" and getattr(error, "winerror", None):
        import ctypes
        return ctypes.FormatError(error.winerror).rstrip(" .\r\n")
    return os.strerror(error.errno) if error.errno else str(error)


def _beside(path, kind):
    return f"{path}.{secrets.randbits(32):08x}.{kind}"


class _Output:
    """One result file: its temporary file, and the steps that put it in place."""

    def __init__(self, folder, name):
        self.name = name
        self.path = os.path.join(folder, name)
        self.temporary = None
        self.file = None
        self.kept = None  # the earlier file's second name
        self.kept_by_rename = False
        self.replaced = False
        self.undone = False
        self.reason = None  # the first failure, in the system's words
        self.temporary_left = None  # the line for a temporary that discard could not remove

    def fail(self, error):
        if self.reason is None:
            self.reason = error if isinstance(error, str) else _reason(error)
        return False

    def create(self):
        for _ in range(_ATTEMPTS):
            candidate = _beside(self.path, "incomplete")
            try:
                # Created anew or not at all, so that no file of the user's is ever overwritten.
                descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0),
                                     0o666)
            except FileExistsError:
                continue
            except OSError as error:
                return self.fail(error)
            self.temporary = candidate
            self.file = os.fdopen(descriptor, "wb")
            return True
        return self.fail(os.strerror(errno.EEXIST))

    def write(self, data):
        """Appends the bytes (or uint8 array) to the temporary file; false after a failure."""
        if self.reason is None:
            whole = memoryview(data).cast("B")
            try:
                for start in range(0, len(whole), _WRITE_BYTES):
                    self.file.write(whole[start:start + _WRITE_BYTES])
            except OSError as error:
                self.fail(error)
        return self.reason is None

    def close(self):
        if self.file is not None:
            file, self.file = self.file, None
            try:
                file.close()
            except OSError as error:
                self.fail(error)
        return self.reason is None

    def discard(self):
        if self.file is not None:
            try:
                self.file.close()
            except OSError:
                pass
            self.file = None
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            except OSError as error:
                self.temporary_left = (f"\nThe temporary file {os.path.basename(self.temporary)} could not be removed: "
                                       f"{_reason(error)}")
            self.temporary = None

    def keep_final(self):
        """Gives the earlier file, if there is one, a second name, NAME.XXXXXXXX.previous: a hard
        link, or the file itself renamed where there are no hard links."""
        for _ in range(_ATTEMPTS):
            candidate = _beside(self.path, "previous")
            try:
                os.link(self.path, candidate)
                self.kept = candidate
                return True
            except FileExistsError:
                continue
            except FileNotFoundError:
                return True  # no earlier file: nothing to keep
            except OSError as error:
                if error.errno not in _NO_LINKS and getattr(error, "winerror", None) not in (1, 50, 1142):
                    return self.fail(error)
            if os.path.lexists(candidate):
                continue
            try:
                os.rename(self.path, candidate)
            except FileNotFoundError:
                return True
            except OSError as error:
                return self.fail(error)
            self.kept, self.kept_by_rename = candidate, True
            return True
        return self.fail("no free name for the earlier file")

    def take_final_name(self):
        try:
            os.replace(self.temporary, self.path)
        except OSError as error:
            return self.fail(error)
        self.temporary = None
        self.replaced = True
        return True

    def undo(self):
        """Puts the earlier file back. Each step is taken only when the one before it worked, and
        nothing that holds the only copy of the earlier file is removed."""
        self.undone = True
        if self.replaced and self.kept is None:
            self.replaced = not _removed(self.path)  # there was no earlier file
        elif self.replaced or self.kept_by_rename:
            try:
                os.replace(self.kept, self.path)
            except OSError:
                return  # the earlier file stays under its second name
            self.kept, self.kept_by_rename, self.replaced = None, False, False
        else:
            self.drop_kept()  # the result name holds the earlier file still

    def drop_kept(self):
        """Removes the earlier file's second name, which frees its space."""
        if self.kept is not None and _removed(self.kept):
            self.kept = None

    def left_otherwise(self):
        """The line that tells what this name holds when it is not what the replacement promises:
        after a failed undo, the new file or nothing in place of the earlier one; a second name
        that stays. None when all is as promised."""
        second = os.path.basename(self.kept) if self.kept else ""
        if self.undone and self.replaced:
            if self.kept:
                return f"\n{self.name} is from this run; the earlier {self.name} is kept as {second}"
            return f"\n{self.name} is from this run; there was no earlier {self.name}"
        if self.kept_by_rename and not self.replaced:
            return f"\n{self.name} is missing; the earlier {self.name} is kept as {second}"
        if self.kept:
            return f"\nThe earlier {self.name} could not be removed: it stays as {second}"
        return None


def _removed(path):
    try:
        os.unlink(path)
    except OSError:
        return False
    return True


def _replacing_not_permitted(folder, path):
    """Whether the system will refuse both to replace an earlier result and to remove a second
    name of it: in a folder with the sticky bit that the user does not own, a file of another
    user's, unless the user may override ownership."""
    if os.name == "nt":
        return False
    try:
        folder_status = os.stat(folder)
        status = os.lstat(path)
    except OSError:
        return False
    user = os.geteuid()
    return (bool(folder_status.st_mode & stat.S_ISVTX) and folder_status.st_uid != user
            and status.st_uid != user and not _may_override_ownership())


def _may_override_ownership():
    """Whether this process may act on files it does not own as if it owned them (CAP_FOWNER)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("CapEff:"):
                    return bool(int(line.split()[1], 16) >> 3 & 1)  # CAP_FOWNER is capability 3
    except (OSError, ValueError, IndexError):
        pass
    return os.geteuid() == 0


def _read_only_on_windows(path):
    try:
        return bool(os.stat(path).st_file_attributes & stat.FILE_ATTRIBUTE_READONLY)
    except (OSError, AttributeError):
        return False


class StagedResults:
    """The three result files of a run in `folder`, from begin to their replacement."""

    def __init__(self, folder):
        self.folder = folder
        self.outputs = [_Output(folder, name) for name in NAMES]
        self.failed = None

    def __getitem__(self, name):
        return self.outputs[NAMES.index(name)]

    def failure_message(self):
        return f"\nFile {self.failed.name} could not be written: {self.failed.reason}"

    def temporaries_left(self):
        """After a failure's own lines, the line for each temporary that discard could not remove."""
        return "".join(output.temporary_left for output in self.outputs if output.temporary_left)

    def _fail(self, output):
        self.failed = output
        self.discard()
        return False

    def begin(self, headers):
        """Creates the three temporary files and writes their headers. A result name taken by a
        folder, or an earlier result that could not be put back once replaced, is found first."""
        for output in self.outputs:
            if os.path.isdir(output.path):
                output.fail(os.strerror(errno.EISDIR))
                return self._fail(output)
            if _replacing_not_permitted(self.folder, output.path):
                output.fail(os.strerror(errno.EPERM))
                return self._fail(output)
            if os.name == "nt" and _read_only_on_windows(output.path):
                output.fail(OSError(errno.EACCES, "", None, 5))
                return self._fail(output)
        for output in self.outputs:
            if not output.create() or not output.write(headers[output.name]):
                return self._fail(output)
        return True

    def first_failed(self):
        return next((output for output in self.outputs if output.reason is not None), None)

    def finish(self, trailers):
        """Writes the trailers and closes the three; false after a failure (see failure_message)."""
        for output in self.outputs:
            output.write(trailers.get(output.name, b""))
        for output in self.outputs:
            output.close()
        failed = self.first_failed()
        return True if failed is None else self._fail(failed)

    def replace(self):
        """Puts the three in place of the earlier results, in their order, as one step: all three
        new, or, when a step fails, the earlier three back. Returns the console lines that tell
        what could not be undone or removed; failure_message() tells a failure."""
        failed = None
        for output in self.outputs:
            if not output.keep_final():
                failed = output
                break
        if failed is None:
            for output in self.outputs:
                if not output.take_final_name():
                    failed = output
                    break
        for output in reversed(self.outputs):
            if failed is not None:
                output.undo()
            else:
                output.drop_kept()  # the earlier files' space is freed once all three are in place
        if failed is not None:
            self.failed = failed
            self.discard()
        return [line for line in (output.left_otherwise() for output in self.outputs) if line]

    def discard(self):
        for output in self.outputs:
            output.discard()
