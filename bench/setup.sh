#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build: the CRC-32 peers
# (zlib, libdeflate, ISA-L), hyperfine, and rhash as the whole-program peer.
# Debian or Ubuntu, as root.
set -euo pipefail
apt-get install -y libbenchmark-dev zlib1g-dev libdeflate-dev libisal-dev hyperfine rhash time 7zip b3sum python3-matplotlib
