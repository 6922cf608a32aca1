"""The batch runner: ``python3 -m swivlet batch``.

Turns picture files and writes each turned picture to a new file, with the
outputs of ``swivlet-rotate --out-dir`` (names, formats, fill colours), on
every CPU this process may use or, with ``--scheduler``, as one task a file
on a running Dask distributed cluster whose workers share the storage.

Each output is written under a temporary name beside it and renamed when
complete, so a task that dies leaves no half file; the temporary names
carry the run's token, and whatever a dead task left is removed when the
run ends. A retried task that finds its output already written with the
same bytes takes it as its own.
"""

import argparse
import itertools
import os
import re
import sys
import threading
import uuid
from concurrent.futures import ThreadPoolExecutor

from . import _swivlet

PROG = "swivlet"

_FORMATS = {"png": "png", "jpg": "jpg", "jpeg": "jpg", "bmp": "bmp"}


class UsageError(Exception):
    pass


class FileFailed(Exception):
    pass


# ---- Options ----


def _angle(text):
    """The angle's text, checked here and read by the library in extended
    precision, as swivlet-rotate reads it."""
    try:
        _swivlet._check_angle(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def _fill(text):
    try:
        return _swivlet._parse_fill(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def _format(text):
    fmt = _FORMATS.get(text.lower().lstrip("."))
    if fmt is None:
        raise argparse.ArgumentTypeError(f"--format takes png, jpg or bmp, not '{text}'")
    return fmt


def _whole(option, low, high):
    def parse(text):
        if not re.fullmatch(r"[+-]?\d+", text) or not low <= int(text) <= high:
            raise argparse.ArgumentTypeError(f"{option} takes a whole number from {low} to {high}, not '{text}'")
        return int(text)

    return parse


def _parser():
    p = argparse.ArgumentParser(
        prog=f"python3 -m {PROG} batch",
        description="Turns pictures about their centre and writes each turned picture to a new file "
        "in DIR, named after its input with the output format's extension.",
        epilog="An SRC may be a directory: the pictures directly in it are turned, other files are "
        "skipped with a note. Every file that fails is reported as 'swivlet: FILE: reason' and the "
        "others go on. Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.",
    )
    p.add_argument("sources", nargs="+", metavar="SRC", help="picture files or directories of pictures")
    p.add_argument("--out-dir", required=True, metavar="DIR", help="where the outputs go (made if missing)")
    p.add_argument("-a", "--angle", type=_angle, default="0", metavar="DEG", help="degrees to turn, anticlockwise")
    p.add_argument(
        "--fill",
        type=_fill,
        default=_swivlet._parse_fill("white"),
        metavar="COLOUR",
        help="colour of the uncovered corners: a name (white, black, navy, ...), a library colour "
        "(clBtnFace) or #rrggbb (default white)",
    )
    p.add_argument("--format", type=_format, metavar="FMT", help="png, jpg or bmp (default: the input's own "
                   "format when it is one of these, else png)")
    p.add_argument("--quality", type=_whole("--quality", 1, 100), metavar="N", help="JPEG quality, 1 to 100")
    p.add_argument("-j", "--jobs", type=_whole("--jobs", 1, 256), metavar="N",
                   help="files turned at once without --scheduler (default: every CPU this process may use)")
    p.add_argument("-f", "--force", action="store_true", help="replace existing outputs (an input is never replaced)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no notes")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask distributed scheduler (tcp://HOST:PORT) to send the files to")
    return p


# ---- Progress and messages on stderr ----


class Console:
    def __init__(self, total, bar, quiet, stream):
        self._total, self._bar, self._quiet, self._out = total, bar and not quiet, quiet, stream
        self._done = self._failed = 0
        self._drawn = False
        self._lock = threading.Lock()

    def failed(self, file, reason):
        with self._lock:
            self._failed += 1
            self._say(f"{file}: {reason}")

    def note(self, file, note):
        with self._lock:
            if not self._quiet:
                self._say(f"{file}: {note}")

    def file_done(self):
        with self._lock:
            self._done += 1
            self._draw()

    def finish(self):
        with self._lock:
            if self._bar and self._drawn:
                self._out.write("\n")
                self._out.flush()

    @property
    def failed_count(self):
        with self._lock:
            return self._failed

    def _say(self, line):
        if self._bar and self._drawn:
            self._out.write("\r\033[K")
        self._out.write(f"{PROG}: {line}\n")
        self._drawn = False
        self._draw()
        self._out.flush()

    def _draw(self):
        if not self._bar or self._total == 0:
            return
        width = 30
        filled = self._done * width // self._total
        bar = f"\r[{'#' * filled}{'.' * (width - filled)}] {self._done}/{self._total} files"
        if self._failed:
            bar += f", {self._failed} failed"
        self._out.write(bar)
        self._out.flush()
        self._drawn = True


# ---- One file ----


def _reason(e):
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    if isinstance(e, MemoryError):
        return str(e) or "Out of memory"
    return str(e) or type(e).__name__


def _file_id(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


def _temp_name(output, token):
    head, name = os.path.split(output)
    return os.path.join(head or ".", f".{name}.{token}.tmp")


_counter = itertools.count()


def _write_output(output, data, run, force, retried_is_ours):
    """Writes data as output through a temporary file of the run's token."""
    temp = _temp_name(output, f"{run}-{os.getpid()}-{next(_counter)}")
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except OSError as e:
        raise FileFailed(f"cannot create a file in {os.path.dirname(temp)}: {e.strerror}") from None
    published = False
    try:
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
        except OSError as e:
            raise FileFailed(f"cannot write the output: {e.strerror}") from None
        if force:
            os.replace(temp, output)
            published = True
            return
        try:
            # A new link fails when the name is taken, so nothing written
            # meanwhile under the output's name is replaced.
            os.link(temp, output)
        except FileExistsError:
            if retried_is_ours and _same_bytes(output, data):
                return
            raise FileFailed(f"{output} exists; --force replaces it") from None
        except OSError as e:
            raise FileFailed(f"cannot link the output into place: {e.strerror}") from None
    finally:
        if not published:
            try:
                os.unlink(temp)
            except FileNotFoundError:
                pass


def _same_bytes(path, data):
    try:
        with open(path, "rb") as f:
            return f.read(len(data) + 1) == data
    except OSError:
        return False


def _check_target(output, input_ids, force):
    fid = _file_id(output)
    if fid is None:
        return
    if fid in input_ids:
        raise FileFailed(f"the output {output} is an input; it is kept")
    if not force:
        raise FileFailed(f"{output} exists; --force replaces it")


def _output_for(source, out_dir, ext):
    return os.path.join(out_dir, f"{_stem(source)}.{ext}")


def _stem(path):
    name = os.path.basename(path)
    if name in (".", ".."):
        return name
    dot = name.rfind(".")
    return name if dot <= 0 else name[:dot]


def turn_task(source, output, ext, angle, fill, quality, force, run, input_ids):
    """One file as a cluster task: None when its output is written, else
    the reason it failed. Runs on a worker."""
    try:
        # Whether the output existed before the run the client has checked;
        # here it may be this task's own from an attempt that died.
        _check_target(output, input_ids, force=True)
        data = _swivlet._BatchPicture(source).turn(angle, fill, ext, quality)
        _write_output(output, data, run, force, retried_is_ours=True)
        return None
    except Exception as e:  # every failure is the file's, reported by name
        return _reason(e)


# ---- The run ----


def _list_sources(sources):
    files, unreadable, skipped = [], [], []
    for source in sources:
        if not os.path.isdir(source):
            files.append(source)
            continue
        try:
            with os.scandir(source) as it:
                entries = sorted(e.path for e in it if e.is_file())
        except OSError as e:
            unreadable.append((source, e.strerror or str(e)))
            continue
        for entry in entries:
            if _swivlet._is_picture(entry):
                files.append(entry)
            else:
                skipped.append((entry, "skipped: not a picture the library reads"))
    return files, unreadable, skipped


class _Run:
    def __init__(self, options, files, console, token):
        self.options, self.files, self.console, self.token = options, files, console, token
        self.input_ids = {fid for fid in map(_file_id, files) if fid is not None}
        self.claims = {}
        self.lock = threading.Lock()
        self.outputs = set()

    def claim(self, index, output):
        """Two inputs of one run (the same file named twice too) never
        write the same output."""
        key = os.path.normpath(os.path.abspath(output))
        with self.lock:
            self.outputs.add(output)
            owner = self.claims.setdefault(key, index)
        if owner != index:
            raise FileFailed(f"its output {output} is also made from {self.files[owner]}")

    def turn_here(self, index):
        o = self.options
        source = self.files[index]
        try:
            picture = _swivlet._BatchPicture(source)
            ext = o.format or picture.own_extension
            output = _output_for(source, o.out_dir, ext)
            self.claim(index, output)
            _check_target(output, self.input_ids, o.force)
            data = picture.turn(o.angle, o.fill, ext, o.quality)
            del picture
            if o.force:
                _check_target(output, self.input_ids, o.force)  # an input may have been linked there meanwhile
            _write_output(output, data, self.token, o.force, retried_is_ours=False)
        except Exception as e:
            self.console.failed(source, _reason(e))
        self.console.file_done()

    def sweep(self):
        """Removes what a task that died left under this run's token."""
        for output in self.outputs:
            head, name = os.path.split(output)
            prefix = f".{name}.{self.token}-"
            try:
                with os.scandir(head or ".") as it:
                    stale = [e.path for e in it if e.name.startswith(prefix) and e.name.endswith(".tmp")]
            except OSError:
                continue
            for path in stale:
                try:
                    os.unlink(path)
                except OSError:
                    pass


def _run_local(run, jobs):
    workers = min(jobs, len(run.files))
    if workers <= 1:
        for index in range(len(run.files)):
            run.turn_here(index)
        return
    with ThreadPoolExecutor(max_workers=workers) as pool:
        list(pool.map(run.turn_here, range(len(run.files))))


def _run_cluster(run, address):
    try:
        from distributed import Client, as_completed
    except ImportError:
        raise UsageError("--scheduler needs Dask's distributed package (python3-distributed)") from None
    o = run.options
    try:
        client = Client(address, timeout="30s")
    except Exception as e:
        raise UsageError(f"cannot reach the scheduler at {address}: {e}") from None
    with client:
        futures = {}
        for index, source in enumerate(run.files):
            ext = o.format or _swivlet._picture_extension(source)
            output = _output_for(source, o.out_dir, ext)
            try:
                run.claim(index, output)
                _check_target(output, run.input_ids, o.force)
            except FileFailed as e:
                run.console.failed(source, str(e))
                run.console.file_done()
                continue
            future = client.submit(
                turn_task, source, output, ext, o.angle, o.fill, o.quality, o.force, run.token,
                run.input_ids, pure=False, retries=2, key=f"swivlet-{run.token}-{len(futures)}",
            )
            futures[future] = source
        for future in as_completed(futures):
            source = futures[future]
            try:
                reason = future.result()
            except Exception as e:  # the task itself failed: a worker died too often, ...
                reason = f"the cluster could not turn it: {_reason(e)}"
            if reason is not None:
                run.console.failed(source, reason)
            run.console.file_done()


def main(argv, stderr=None):
    stderr = stderr or sys.stderr
    if not argv or argv[0] != "batch":
        print(f"usage: python3 -m {PROG} batch SRC... --out-dir DIR [--angle DEG] [...]\n"
              f"Try 'python3 -m {PROG} batch --help' for more information.", file=stderr)
        return 2
    options = _parser().parse_args(argv[1:])
    files, unreadable, skipped = _list_sources(options.sources)
    console = Console(len(files), stderr.isatty(), options.quiet, stderr)
    for file, reason in unreadable:
        console.failed(file, reason)
    for file, note in skipped:
        console.note(file, note)
    if files:
        try:
            os.makedirs(options.out_dir, exist_ok=True)
        except OSError as e:
            console.failed(options.out_dir, f"cannot make the output directory: {e.strerror}")
            return 1
    run = _Run(options, files, console, uuid.uuid4().hex[:12])
    try:
        if options.scheduler:
            _run_cluster(run, options.scheduler)
        else:
            _run_local(run, options.jobs or len(os.sched_getaffinity(0)))
    except UsageError as e:
        print(f"{PROG}: {e}", file=stderr)
        return 2
    finally:
        run.sweep()
        console.finish()
    return 0 if console.failed_count == 0 else 1
