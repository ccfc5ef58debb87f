# What the default level's ranking of filter choices loses, from encoding_trials_bench's PER_FILE lines
# of the "choice ..." settings (each filter choice alone by libdeflate 1, 6 and 12) and "-O2":
# per file, the choice a screening would pick, priced by libdeflate 12, against the level's own bytes
# and the best choice of all.
#   PER_FILE=per-file.tsv ONLY='^choice|^-O2' encoding_trials_bench FOLDER reduce
#   python3 bench/ranking_study.py per-file.tsv
import collections
import sys

CHOICES = ["none", "sub", "up", "average", "paeth", "least sum", "entropy", "bigrams", "brute"]
LEVEL_TWO = ["none", "sub", "paeth", "least sum", "entropy", "brute"]


def read(path):
    files = collections.defaultdict(dict)
    for line in open(path):
        setting, name, size = line.rstrip("\n").split("\t")[:3]
        files[name][setting] = int(size)
    return files


def size(sizes, choice, level):
    return sizes[f"choice {choice}, libdeflate {level}"]


def screened(files, choices, kept):
    """libdeflate 1 on every choice, libdeflate 6 on its best `kept`, libdeflate 12 on the best of those."""
    total = 0
    for sizes in files.values():
        best = sorted(choices, key=lambda c: size(sizes, c, 1))[:kept]
        total += size(sizes, min(best, key=lambda c: size(sizes, c, 6)), 12)
    return total


def main():
    files = read(sys.argv[1])
    level = sum(sizes["-O2 (paeth, zlib 9 at -O0)"] for sizes in files.values())
    rows = [
        ("the level's own trials", level),
        ("best of the nine by libdeflate 12", sum(min(size(s, c, 12) for c in CHOICES) for s in files.values())),
        ("best of the level's six by libdeflate 12", sum(min(size(s, c, 12) for c in LEVEL_TWO) for s in files.values())),
        ("the six: libdeflate 1's pick", screened(files, LEVEL_TWO, 1)),
        ("the six: libdeflate 6 on 1's best two", screened(files, LEVEL_TWO, 2)),
        ("the six: libdeflate 6 on 1's best three", screened(files, LEVEL_TWO, 3)),
        ("the nine: libdeflate 6 on 1's best two", screened(files, CHOICES, 2)),
    ]
    print(f"{len(files)} files")
    for name, total in rows:
        print(f"{name:45s} {total:12d} {100 * (total / level - 1):+8.3f} %")


main()
