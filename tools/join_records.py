# The residuals of out.dat joined back to the lines of in.dat (Python 3.8 or later alone).
# Writes, for each sample of in.dat, its line number, its x y z as typed and its residual, or
# "none" where its window held no sample and it has no record.
# Usage: python3 join_records.py [in.dat [out.dat [joined.dat]]]
import re
import struct
import sys

names = sys.argv[1:4] + ["in.dat", "out.dat", "joined.dat"][len(sys.argv[1:4]):]
# A number as the C library's strtof reads it: decimal, hexadecimal, inf or nan.
number = re.compile(rb"[ \t\v\f]*([+-]?(?:0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)"
                    rb"(?:[pP][+-]?[0-9]+)?|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"
                    rb"|(?i:inf(?:inity)?|nan)(?:\([0-9A-Za-z_]*\))?))")
decimal_comma = re.compile(rb",[0-9]")


def as_written(field):
    """The number as the tool writes it: held in single precision, with four decimals."""
    text = field.split(b"(")[0].decode()
    try:
        value = float.fromhex(text) if "x" in text.lower() else float(text)
        value = struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        value = float("-inf") if text.startswith("-") else float("inf")
    return "%.4f" % value


with open(names[1]) as out_dat:
    records = [line.split() for line in out_dat.read().splitlines()[1:]]  # line 1 is empty
if not records:
    sys.exit(f"No record in {names[1]}")
data = open(names[0], "rb").read()
data = data[3:] if data.startswith(b"\xef\xbb\xbf") else data  # a byte-order mark
joined, next_record = [], 0
for line_number, line in enumerate(data.splitlines(), start=1):  # LF, CR LF or a lone CR
    fields, position = [], 0
    while len(fields) < 3 and (match := number.match(line, position)):
        if decimal_comma.match(line, match.end()):
            break  # 12,5 is a decimal comma: the line is not a sample
        fields.append(match.group(1))
        position = match.end()
    if len(fields) < 3:
        continue  # a blank line, or one that the tool skipped
    # The records follow the samples in order; a sample without one is passed over.
    record = records[next_record] if next_record < len(records) else []
    residual = "none"
    if record[:2] == [as_written(field) for field in fields[:2]]:
        residual, next_record = record[2], next_record + 1
    joined.append(" ".join([str(line_number)] + [f.decode() for f in fields] + [residual]))
with open(names[2], "w") as joined_dat:
    joined_dat.write("\n".join(["line x y z residual"] + joined) + "\n")
print(f"{len(joined)} samples, {next_record} of {len(records)} records joined into {names[2]}")
