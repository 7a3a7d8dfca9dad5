"""What a run of the program can end in, other than its figures."""


class ProgramError(RuntimeError):
    """The program stopped with a failure message instead of "End of program".

    Attributes
    ----------
    message : str
        The program's last message, without its leading line break, such as
        "The window size dx must be greater than zero". Also ``str(error)``.
    status : int
        The program's exit status (negative: the signal that ended it, on POSIX).
    """

    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status


class Cancelled(Exception):
    """The run was cancelled through ``is_cancelled``; the program was ended and nothing is left."""


class RecordsDisagree(RuntimeError):
    """statistics.dat does not hold the records the samples call for (another file, or a fault)."""


class PrecisionNote(UserWarning):
    """The program's note that single precision holds the coordinates coarser than the window."""
