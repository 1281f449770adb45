// The little of WASI preview 1 (wasi_snapshot_preview1) that newton.wasm
// imports, for a page: fd_write, fd_close, fd_seek, fd_fdstat_get and
// proc_exit. The module gets no arguments, no environment and no files;
// what it writes to standard output (descriptor 1) and standard error (2) is
// kept, byte for byte. Standard input (0) is there, with nothing to read.
//
// runWasi(module) instantiates a compiled WebAssembly.Module, calls its
// _start and resolves to { status, stdout, stderr, exports } (the exit
// status, the bytes written, as Uint8Arrays, and the instance's exports,
// which the page may call after _start). It rejects with the error that kept
// the module from starting (a LinkError: it imports something else) or from
// ending (a trap, a RuntimeError).
'use strict';

const runWasi = (() => {
  // errno values.
  const SUCCESS = 0;
  const BADF = 8;
  const FAULT = 21;
  const INVAL = 28;
  const SPIPE = 70;
  // filetype: what the output is, which decides the C library's buffering.
  // Not a terminal (no CHARACTER_DEVICE), so the report comes in one write
  // at the end, as into a pipe under a shell.
  const FILETYPE_UNKNOWN = 0;
  // rights.
  const RIGHT_FD_READ = 1n << 1n;
  const RIGHT_FD_WRITE = 1n << 6n;
  const FDSTAT_SIZE = 24;
  const IOVEC_SIZE = 8;

  // Thrown through the module by proc_exit, and caught around _start.
  class ProcExit {
    constructor(status) {
      this.status = status;
    }
  }

  return async function runWasi(module) {
    let memory = null;
    // Descriptors 0, 1 and 2, open until the module closes them, with what
    // was written to each.
    const streams = [0, 1, 2].map((fd) => ({ open: true, writable: fd !== 0, chunks: [] }));
    const stream = (fd) => (fd >= 0 && fd < streams.length && streams[fd].open ? streams[fd] : null);

    // A call's errno: FAULT when the module gave an address outside its
    // memory (DataView and Uint8Array throw a RangeError then).
    function guarded(call) {
      try {
        return call(new DataView(memory.buffer));
      } catch (error) {
        if (error instanceof RangeError) {
          return FAULT;
        }
        throw error;
      }
    }

    const imports = {
      wasi_snapshot_preview1: {
        // fd_write(fd, iovs, iovs_len, nwritten): gathers iovs_len buffers,
        // each an iovec { buf: u32, buf_len: u32 }, and stores the number of
        // bytes written, all of them, at nwritten.
        fd_write(fd, iovs, iovsLength, nwritten) {
          const target = stream(fd);
          if (target === null || !target.writable) {
            return BADF;
          }
          return guarded((view) => {
            const chunks = [];
            let total = 0;
            for (let i = 0; i < iovsLength >>> 0; i++) {
              const at = (iovs >>> 0) + i * IOVEC_SIZE;
              const start = view.getUint32(at, true);
              const length = view.getUint32(at + 4, true);
              chunks.push(new Uint8Array(memory.buffer, start, length).slice());
              total += length;
            }
            if (total > 0xffffffff) {
              return INVAL; // more than nwritten can say
            }
            view.setUint32(nwritten >>> 0, total, true);
            target.chunks.push(...chunks);
            return SUCCESS;
          });
        },
        // fd_close(fd): what was written stays; the descriptor is gone.
        fd_close(fd) {
          const target = stream(fd);
          if (target === null) {
            return BADF;
          }
          target.open = false;
          return SUCCESS;
        },
        // fd_seek(fd, offset: i64, whence, newoffset): none of the three
        // streams can seek.
        fd_seek(fd) {
          return stream(fd) === null ? BADF : SPIPE;
        },
        // fd_fdstat_get(fd, buf): fdstat { fs_filetype: u8, fs_flags: u16
        // at 2, fs_rights_base: u64 at 8, fs_rights_inheriting: u64 at 16 }.
        fd_fdstat_get(fd, buf) {
          const target = stream(fd);
          if (target === null) {
            return BADF;
          }
          return guarded((view) => {
            const at = buf >>> 0;
            new Uint8Array(memory.buffer, at, FDSTAT_SIZE).fill(0);
            view.setUint8(at, FILETYPE_UNKNOWN);
            view.setUint16(at + 2, 0, true);
            view.setBigUint64(at + 8, target.writable ? RIGHT_FD_WRITE : RIGHT_FD_READ, true);
            view.setBigUint64(at + 16, 0n, true);
            return SUCCESS;
          });
        },
        proc_exit(status) {
          throw new ProcExit(status >>> 0);
        },
      },
    };

    const instance = await WebAssembly.instantiate(module, imports);
    memory = instance.exports.memory;
    if (!(memory instanceof WebAssembly.Memory) || typeof instance.exports._start !== 'function') {
      throw new TypeError('it exports no memory and _start, as a WASI program does');
    }
    let status = 0;
    try {
      instance.exports._start();
    } catch (error) {
      if (!(error instanceof ProcExit)) {
        throw error;
      }
      status = error.status;
    }

    function bytes(chunks) {
      const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
      let at = 0;
      for (const chunk of chunks) {
        all.set(chunk, at);
        at += chunk.length;
      }
      return all;
    }
    return {
      status,
      stdout: bytes(streams[1].chunks),
      stderr: bytes(streams[2].chunks),
      exports: instance.exports,
    };
  };
})();
