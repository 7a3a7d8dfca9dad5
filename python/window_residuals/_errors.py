"""What a run of the program can end in, other than its figures."""


class ProgramError(RuntimeError):
    """A failure of the program's, with its message, as the console program would end with it.

    Attributes
    ----------
    message : str
        The program's message, without its leading line break, such as
        "The window size dx must be greater than zero". Also ``str(error)``.
    status : int
        The exit status the console program would end with: 1.
    """

    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status


class Cancelled(Exception):
    """The run was cancelled through ``is_cancelled``; nothing is left of it."""


class PrecisionNote(UserWarning):
    """The program's note that single precision holds the coordinates coarser than the window."""
