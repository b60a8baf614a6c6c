"""Renders on a Dask cluster: `render_many(client, jobs)` maps RenderJobs over
a `distributed.Client` (a LocalCluster, a scheduler with workers on several
machines, or one on Slurm or Kubernetes made by dask-jobqueue or
dask-kubernetes) and returns a result per job, in the jobs' order.

Imported only where Dask is installed (`python3-dask`, `python3-distributed`):

    >>> from distributed import Client
    >>> import plughost, plughost.dask
    >>> jobs = plughost.jobs_for(files, "QERN", {"gain": (0.2, 0.8)}, seed=1, out_dir="out")
    >>> rows = plughost.dask.render_many(Client("tcp://scheduler:8786"), jobs)

Workers need the plughost package (and its program and plug-ins) importable
at the same paths; the jobs' files are paths every worker can reach.
"""
from __future__ import annotations

import sys
import uuid
from typing import Any, Dict, List, Optional, Sequence

try:
    import distributed
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError("plughost.dask needs Dask's distributed scheduler (Debian: python3-dask "
                      "python3-distributed)") from error

from .jobs import RenderJob

__all__ = ["render_many"]


def _run(job: RenderJob, isolated: bool, timeout: Optional[float]) -> Dict[str, Any]:
    return job.run(isolated=isolated, timeout=timeout)


def render_many(client: "distributed.Client", jobs: Sequence[RenderJob], *,
                isolated: bool = True, timeout: Optional[float] = None,
                retries: int = 0, progress: Optional[bool] = None) -> List[Dict[str, Any]]:
    """Renders `jobs` on the cluster of `client`; a result dict per job in
    the jobs' order (see RenderJob.run: `error` None on success).

    isolated: each job in a plughost child process on its worker (the
      default), so a plug-in that crashes or hangs (with `timeout` seconds)
      costs one error row, not a worker. False renders inside the worker
      process: less overhead per file, but a crash kills the worker and Dask
      runs its tasks again elsewhere (and, past the scheduler's
      allowed-failures, reports them failed).
    retries: extra tries for a task that raised (a job's own failures are
      rows, not raises; a worker that dies is handled by the scheduler).
    progress: Dask's progress bar on standard error (None: when it is a
      terminal).

    One failing file is one error row; a worker lost mid-run has its tasks
    run again by another, and outputs are renamed into place only when
    complete, so nothing is lost or written twice."""
    jobs = list(jobs)
    if not jobs:
        return []
    run = uuid.uuid4().hex
    futures = client.map(_run, jobs, isolated=isolated, timeout=timeout, pure=False,
                         retries=retries, key=[f"plughost-render-{run}-{i}" for i in range(len(jobs))])
    if progress is None:
        progress = sys.stderr.isatty()
    if progress:
        distributed.progress(futures)
    rows: List[Dict[str, Any]] = []
    for job, future in zip(jobs, futures):
        try:
            rows.append(future.result())
        except Exception as error:  # the task itself failed (a lost worker past retries)
            rows.append({"input": job.input, "output": job.output, "seconds": 0.0, "peak": None,
                         "events": None, "error": f"{type(error).__name__}: {error}",
                         "render": None})
    return rows
