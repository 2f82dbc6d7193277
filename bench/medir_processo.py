#!/usr/bin/env python3
"""Runs a command, its output discarded, and prints "seconds MiB status": its
wall time, its peak memory (the largest resident set of it and its children)
and its exit status. Usage: medir_processo.py command [arguments...]"""
import resource
import subprocess
import sys
import time

inicio = time.monotonic()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
t = time.monotonic() - inicio
pico = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{t:.6f} {pico:.3f} {rc}")
