"""Finding the window-residuals program, running it in a folder and reading what it said."""
import os
import shutil
import subprocess
from pathlib import Path

from ._errors import Cancelled, ProgramError

PROGRAM_NAME = "window-residuals.exe" if os.name == "nt" else "window-residuals"
POLL_SECONDS = 0.05  # how often a cancel is looked for while the program runs
_PROMPTS = ("Enter the window size dx: ", "Enter the window size dy: ")


def program_arguments(program=None):
    """The command that starts the program, as a list of arguments.

    program: None for the program installed beside this package (PREFIX/bin when the package is
    in PREFIX/lib/python3/dist-packages), else the one on PATH; a path; or a list of arguments
    such as ["wine", "window-residuals.exe"].
    """
    if program is None:
        here = Path(__file__).resolve().parent
        # Installed as PREFIX/lib/python3/dist-packages/window_residuals: the program is PREFIX/bin's.
        if [part.name for part in list(here.parents)[:3]] == ["dist-packages", "python3", "lib"]:
            beside = here.parents[3] / "bin" / PROGRAM_NAME
            if beside.is_file() and os.access(beside, os.X_OK):
                return [str(beside)]
        found = shutil.which(PROGRAM_NAME)
        if found is None:
            raise FileNotFoundError(f"{PROGRAM_NAME} was found neither beside this package nor on PATH;"
                                    " give its path as program=")
        return [found]
    if isinstance(program, (str, os.PathLike)):
        return [os.fspath(program)]
    arguments = [os.fspath(argument) for argument in program]
    if not arguments:
        raise ValueError("program= is an empty list of arguments")
    return arguments


def _stop(process):
    """Ends the program and waits for it, so that its folder can be removed."""
    if process.poll() is None:
        process.terminate()  # the program removes its temporary files on this
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_in(folder, arguments, answers, is_cancelled=None):
    """Runs the program in `folder` with `answers` on its standard input, to its end.

    Returns its exit status, its console text and what it wrote to its error stream (the
    program writes nothing there; a crash or a wrapper such as Wine may). Raises Cancelled when
    is_cancelled() turns true before the program ended (the program is ended first); the
    program is ended on any other way out too.
    """
    console_path, errors_path = Path(folder) / "console.txt", Path(folder) / "errors.txt"
    options = {}
    if os.name == "nt":
        options["creationflags"] = subprocess.CREATE_NO_WINDOW
    with open(console_path, "wb") as console, open(errors_path, "wb") as errors:
        process = subprocess.Popen(arguments, cwd=folder, stdin=subprocess.PIPE, stdout=console,
                                   stderr=errors, **options)
        try:
            try:
                process.stdin.write(answers.encode("ascii"))
                process.stdin.close()
            except (BrokenPipeError, OSError):
                pass  # the program ended before it read its answers; its console text tells why
            while True:
                try:
                    process.wait(timeout=POLL_SECONDS)
                    break
                except subprocess.TimeoutExpired:
                    if is_cancelled is not None and is_cancelled():
                        _stop(process)
                        raise Cancelled("the run was cancelled") from None
        finally:
            _stop(process)
    def text(path):
        return path.read_bytes().decode("utf-8", "replace")
    return process.returncode, text(console_path), text(errors_path)


def messages_after_answers(console):
    """The program's messages after its questions, each without its line break, in order."""
    last_prompt = max(console.rfind(prompt) + len(prompt) if prompt in console else -1
                      for prompt in _PROMPTS)
    text = console[last_prompt:] if last_prompt >= 0 else console
    return [line.rstrip("\r") for line in text.split("\n") if line.strip()]


def outcome(status, console, errors=""):
    """The notes of a run that ended in "End of program"; raises ProgramError for any other end,
    with the program's messages, or else the last line of its error stream."""
    messages = messages_after_answers(console)
    notes = [message for message in messages if message.startswith("Note: ")]
    others = [message for message in messages if not message.startswith("Note: ")]
    if status == 0 and others and others[-1] == "End of program":
        return notes
    failure = [message for message in others if message != "End of program"]
    if not failure:
        failure = [line.strip() for line in errors.splitlines() if line.strip()][-1:]
    text = "\n".join(failure) if failure else f"the program ended with status {status} and no message"
    raise ProgramError(text, status)
