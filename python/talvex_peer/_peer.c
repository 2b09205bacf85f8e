/* talvex_peer._peer: the binding's calls into libtalvex_peer.
 *
 * The C library is opened with dlopen() at run time, so that one process can name the library
 * it wants (Peer(library=...)); the extension itself links nothing but libc and libdl.
 *
 * Costs, per call: the input is read where it lies (the buffer of a bytes-like object, the
 * ASCII data of a str), the library writes its output straight into the bytes or str object
 * that is returned, and nothing else is copied. Short inputs keep the interpreter lock for the
 * call: giving it up and taking it back costs more than the call when threads contend for it.
 * Long inputs, and every RSA envelope opened (a private-key operation), give it up.
 *
 * Lifetime: a handle counts the calls running on it. close() marks it closed; the handle is
 * freed at once when no call runs, otherwise by the last call to finish, so a call in flight
 * never sees its handle freed. Every change to the count happens under the interpreter lock.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>
#include <string.h>

#include "talvex_peer.h"

#define STR2(x) #x
#define STR(x) STR2(x)
#define SONAME "libtalvex_peer.so." STR(TALVEX_PEER_ABI)

/* From these input lengths on, a call gives up the interpreter lock: where the call takes
 * longer (about 10 us) than a contended hand-over of the lock costs. Measured with 4 threads on
 * 4 cores (python/bench/peer_bench.py): below them, 4 threads giving it up reach well under 1
 * thread's rate, while keeping it they reach about that rate; above them, giving it up lets the
 * threads run in parallel. A text envelope's B64 decoding makes it the slower of the two. */
#define RELEASE_FROM_AES ((Py_ssize_t)32768)
#define RELEASE_FROM_TEXT ((Py_ssize_t)8192)

/* Each entry has the type the header declares. */
#define API_ENTRY(name) __typeof__(talvex_peer_##name)* name
typedef struct {
  API_ENTRY(version);
  __typeof__(talvex_peer_new)* make;
  __typeof__(talvex_peer_free)* release;
  API_ENTRY(sealed_size);
  API_ENTRY(open_aes);
  API_ENTRY(open_text);
  API_ENTRY(open_rsa);
  API_ENTRY(seal_aes);
  API_ENTRY(seal_text);
  API_ENTRY(seal_rsa);
  API_ENTRY(fingerprint);
} Api;

enum { OPEN_AES = 0, OPEN_TEXT = 1, OPEN_RSA = 2 };

/* Set once by the package (_setup): the exception for refusals and the record of an opening. */
static PyObject* refused_type;
static PyObject* opened_type;

/* A wipe the compiler keeps (glibc's explicit_bzero: as fast as memset). */
static void wipe(void* p, size_t n) { explicit_bzero(p, n); }

/* Raises the library's refusal: MemoryError for NO_MEMORY, Refused(status, message) otherwise. */
static PyObject* raise_status(int status, const talvex_peer_error* error) {
  char message[sizeof error->message + 1];
  memcpy(message, error->message, sizeof error->message);
  message[sizeof error->message] = '\0';
  if (status == TALVEX_PEER_NO_MEMORY) return PyErr_NoMemory();
  if (!refused_type) {
    PyErr_SetString(PyExc_RuntimeError, "talvex_peer._peer is not set up");
    return NULL;
  }
  PyObject* e = PyObject_CallFunction(refused_type, "is", status, message);
  if (e) {
    PyErr_SetObject(refused_type, e);
    Py_DECREF(e);
  }
  return NULL;
}

static PyObject* refuse(int status, const char* message) {
  talvex_peer_error error;
  memset(&error, 0, sizeof error);
  snprintf(error.message, sizeof error.message, "%s", message);
  return raise_status(status, &error);
}

/* ---- Library: one opened libtalvex_peer ---- */

typedef struct {
  PyObject_HEAD Api api;
  void* dl;
} LibraryObject;

static int library_init(LibraryObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* path_obj;
  static char* names[] = {"path", NULL};
  if (self->dl) {
    PyErr_SetString(PyExc_RuntimeError, "this Library is already loaded");
    return -1;
  }
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:Library", names, PyUnicode_FSConverter,
                                   &path_obj)) {
    return -1;
  }
  const char* path = PyBytes_AS_STRING(path_obj);
  if ((Py_ssize_t)strlen(path) != PyBytes_GET_SIZE(path_obj)) {
    Py_DECREF(path_obj);
    PyErr_SetString(PyExc_ValueError, "a library path must not contain a NUL byte");
    return -1;
  }
  void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = dlerror();
    PyErr_Format(PyExc_OSError, "%s", why ? why : path);
    Py_DECREF(path_obj);
    return -1;
  }
  /* The records this extension passes have the layout of its header's ABI. */
  int (*abi)(void) = (int (*)(void))dlsym(dl, "talvex_peer_abi");
  const int found = abi ? abi() : 1;
  if (found != TALVEX_PEER_ABI) {
    PyErr_Format(PyExc_OSError, "%s is of ABI %d, this binding needs ABI %d (%s)", path, found,
                 TALVEX_PEER_ABI, SONAME);
    Py_DECREF(path_obj);
    return -1;
  }
  struct {
    const char* name;
    void** slot;
  } symbols[] = {
      {"talvex_peer_version", (void**)&self->api.version},
      {"talvex_peer_new", (void**)&self->api.make},
      {"talvex_peer_free", (void**)&self->api.release},
      {"talvex_peer_sealed_size", (void**)&self->api.sealed_size},
      {"talvex_peer_open_aes", (void**)&self->api.open_aes},
      {"talvex_peer_open_text", (void**)&self->api.open_text},
      {"talvex_peer_open_rsa", (void**)&self->api.open_rsa},
      {"talvex_peer_seal_aes", (void**)&self->api.seal_aes},
      {"talvex_peer_seal_text", (void**)&self->api.seal_text},
      {"talvex_peer_seal_rsa", (void**)&self->api.seal_rsa},
      {"talvex_peer_fingerprint", (void**)&self->api.fingerprint},
  };
  for (size_t i = 0; i < sizeof symbols / sizeof symbols[0]; ++i) {
    *symbols[i].slot = dlsym(dl, symbols[i].name);
    if (!*symbols[i].slot) {
      PyErr_Format(PyExc_OSError, "%s has no %s: not a libtalvex_peer", path, symbols[i].name);
      memset(&self->api, 0, sizeof self->api);
      /* The library stays loaded: it may have run constructors that expect to stay. */
      Py_DECREF(path_obj);
      return -1;
    }
  }
  Py_DECREF(path_obj);
  self->dl = dl;
  return 0;
}

static int library_ready(LibraryObject* self) {
  if (self->dl) return 1;
  PyErr_SetString(PyExc_ValueError, "this Library is not loaded");
  return 0;
}

static PyObject* library_version(LibraryObject* self, PyObject* unused) {
  (void)unused;
  if (!library_ready(self)) return NULL;
  const char* v = self->api.version();
  return PyUnicode_DecodeASCII(v, (Py_ssize_t)strlen(v), "replace");
}

static PyMethodDef library_methods[] = {
    {"version", (PyCFunction)library_version, METH_NOARGS, "The library's version string."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject LibraryType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "talvex_peer._peer.Library",
    .tp_basicsize = sizeof(LibraryObject),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "An opened libtalvex_peer (Library(path)); never unloaded.",
    .tp_methods = library_methods,
    .tp_init = (initproc)library_init,
    .tp_new = PyType_GenericNew,
};

/* ---- PeerBase: one handle ---- */

typedef struct {
  PyObject_HEAD LibraryObject* library;
  talvex_peer* handle;
  Py_ssize_t running; /* calls in flight on handle */
  int closed;
  int initialising; /* _init is making the handle */
} PeerObject;

/* Starts a call: the handle, or NULL with ValueError when there is none. */
static talvex_peer* enter(PeerObject* self) {
  if (!self->handle || self->closed) {
    PyErr_SetString(PyExc_ValueError,
                    self->library ? "this Peer is closed" : "this Peer has not been initialised");
    return NULL;
  }
  ++self->running;
  return self->handle;
}

/* Ends a call; the last call on a closed handle frees it. */
static void leave(PeerObject* self) {
  if (--self->running == 0 && self->closed && self->handle) {
    self->library->api.release(self->handle);
    self->handle = NULL;
  }
}

static PyObject* peer_close(PeerObject* self, PyObject* unused) {
  (void)unused;
  self->closed = 1;
  if (self->running == 0 && self->handle) {
    self->library->api.release(self->handle);
    self->handle = NULL;
  }
  Py_RETURN_NONE;
}

static void peer_dealloc(PeerObject* self) {
  /* No call can be running: each holds a reference to self. */
  if (self->handle) self->library->api.release(self->handle);
  self->handle = NULL;
  Py_XDECREF(self->library);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* One source of the config: None, or bytes (a path when is_path, else the text itself). */
static int config_source(PyObject* value, const char** file, const char** text, size_t* len,
                         int is_path) {
  if (value == Py_None) return 1;
  if (!PyBytes_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "_init takes bytes or None");
    return 0;
  }
  if (is_path) {
    if ((Py_ssize_t)strlen(PyBytes_AS_STRING(value)) != PyBytes_GET_SIZE(value)) {
      PyErr_SetString(PyExc_ValueError, "a path must not contain a NUL byte");
      return 0;
    }
    *file = PyBytes_AS_STRING(value);
  } else {
    *text = PyBytes_AS_STRING(value);
    *len = (size_t)PyBytes_GET_SIZE(value);
  }
  return 1;
}

/* _init(library, deployment_file, deployment_json, seal_file, seal_pem, open_file, open_pem):
 * each source None or bytes; the package has checked and converted them. */
static PyObject* peer_init_handle(PeerObject* self, PyObject* args) {
  PyObject* lib;
  PyObject* src[6];
  if (!PyArg_ParseTuple(args, "O!OOOOOO:_init", &LibraryType, &lib, &src[0], &src[1], &src[2],
                        &src[3], &src[4], &src[5])) {
    return NULL;
  }
  if (self->library || self->initialising) {
    PyErr_SetString(PyExc_RuntimeError, "this Peer is already initialised");
    return NULL;
  }
  if (!library_ready((LibraryObject*)lib)) return NULL;
  talvex_peer_config config;
  memset(&config, 0, sizeof config);
  size_t unused_len = 0;
  if (!config_source(src[0], &config.deployment_file, NULL, &unused_len, 1) ||
      !config_source(src[1], NULL, &config.deployment_json, &config.deployment_json_len, 0) ||
      !config_source(src[2], &config.seal_key_file, NULL, &unused_len, 1) ||
      !config_source(src[3], NULL, &config.seal_key_pem, &config.seal_key_pem_len, 0) ||
      !config_source(src[4], &config.open_key_file, NULL, &unused_len, 1) ||
      !config_source(src[5], NULL, &config.open_key_pem, &config.open_key_pem_len, 0)) {
    return NULL;
  }
  const Api* api = &((LibraryObject*)lib)->api;
  talvex_peer* handle = NULL;
  talvex_peer_error error;
  memset(&error, 0, sizeof error);
  int status;
  /* Reading files and checking keys takes a while; the sources stay alive in args. */
  self->initialising = 1;
  PyThreadState* unlocked = PyEval_SaveThread();
  status = api->make(&config, &handle, &error);
  PyEval_RestoreThread(unlocked);
  self->initialising = 0;
  if (status != TALVEX_PEER_OK) return raise_status(status, &error);
  Py_INCREF(lib);
  self->library = (LibraryObject*)lib;
  self->handle = handle;
  Py_RETURN_NONE;
}

/* Keyword arguments of a fast call: fills values[i] for each name found, refuses any other. */
static int keywords(const char* fn, PyObject* kwnames, PyObject* const* kwvalues,
                    const char* const* names, PyObject** values, int n) {
  if (!kwnames) return 1;
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int i = 0;
    for (; i < n; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) break;
    }
    if (i == n) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn, key);
      return 0;
    }
    if (values[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fn, names[i]);
      return 0;
    }
    values[i] = kwvalues[k];
  }
  return 1;
}

/* Arguments (first, then up to n named ones) of a fast call. */
static int arguments(const char* fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     const char* const* names, PyObject** values, int n) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d arguments (%zd given)", fn, n,
                 nargs + nkw);
    return 0;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  if (!keywords(fn, kwnames, args + nargs, names, values, n)) return 0;
  if (!values[0]) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fn, names[0]);
    return 0;
  }
  return 1;
}

/* A flag argument: absent, True or False; anything else is a TypeError. */
static int flag(const char* name, PyObject* value, int* out) {
  if (!value) return 1;
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be True or False, not %.100s", name,
                 Py_TYPE(value)->tp_name);
    return 0;
  }
  *out = value == Py_True;
  return 1;
}

/* The bytes of an input: a bytes-like object (and, for text, a str). On success view->obj is
 * set when a buffer was taken (release it with PyBuffer_Release). */
static int input_bytes(const char* what, PyObject* value, int text, Py_buffer* view,
                       const char** data, Py_ssize_t* len) {
  view->obj = NULL;
  if (text && PyUnicode_Check(value)) {
    /* The UTF-8 form of an ASCII str is its own data: nothing is copied. Anything outside
     * ASCII is outside every B64 alphabet and is refused by the library. */
    *data = PyUnicode_AsUTF8AndSize(value, len);
    return *data != NULL;
  }
  if (PyUnicode_Check(value) || !PyObject_CheckBuffer(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be %s, not %.100s", what,
                 text ? "str or a bytes-like object" : "a bytes-like object",
                 Py_TYPE(value)->tp_name);
    return 0;
  }
  if (PyObject_GetBuffer(value, view, PyBUF_SIMPLE) < 0) {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s must be a contiguous bytes-like object", what);
    }
    view->obj = NULL;
    return 0;
  }
  *data = (const char*)view->buf;
  *len = view->len;
  return 1;
}

static const char* const open_names[] = {"envelope", "accept_damaged", "info"};
static const char* const open_fn[] = {"open_aes", "open_text", "open_rsa"};

static PyObject* opened_record(PyObject* payload, const talvex_peer_info* info) {
  return PyObject_CallFunction(opened_type, "Oiiky#", payload, info->version,
                               info->padding_zero ? 1 : 0, (unsigned long)info->padding_checked,
                               (const char*)info->session_key,
                               (Py_ssize_t)sizeof info->session_key);
}

static int open_call(const Api* api, int op, const talvex_peer* handle, const char* in, size_t len,
                     unsigned flags, uint8_t* out, size_t cap, size_t* n, talvex_peer_info* info,
                     talvex_peer_error* error) {
  switch (op) {
    case OPEN_AES:
      return api->open_aes(handle, (const uint8_t*)in, len, flags, out, cap, n, info, error);
    case OPEN_TEXT:
      return api->open_text(handle, in, len, flags, out, cap, n, info, error);
    default:
      return api->open_rsa(handle, (const uint8_t*)in, len, flags, out, cap, n, info, error);
  }
}

static PyObject* peer_open(PeerObject* self, int op, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  PyObject* values[3] = {NULL, NULL, NULL};
  int accept_damaged = 0, want_info = 0;
  if (!arguments(open_fn[op], args, nargs, kwnames, open_names, values, 3) ||
      !flag("accept_damaged", values[1], &accept_damaged) || !flag("info", values[2], &want_info)) {
    return NULL;
  }
  Py_buffer view;
  const char* data;
  Py_ssize_t len;
  if (!input_bytes(op == OPEN_TEXT ? "text" : "envelope", values[0], op == OPEN_TEXT, &view, &data,
                   &len)) {
    return NULL;
  }
  PyObject* payload = NULL;
  PyObject* result = NULL;
  talvex_peer* handle = enter(self);
  if (!handle) goto done;
  /* An opened payload is never longer than its envelope. */
  const Py_ssize_t cap = len > 0 ? len : 1;
  payload = PyBytes_FromStringAndSize(NULL, cap);
  if (!payload) {
    leave(self);
    goto done;
  }
  talvex_peer_info info;
  talvex_peer_error error;
  memset(&info, 0, sizeof info);
  error.status = 0;
  error.message[0] = '\0';
  size_t n = 0;
  int status;
  const unsigned flags = accept_damaged ? TALVEX_PEER_ACCEPT_DAMAGED : 0;
  uint8_t* out = (uint8_t*)PyBytes_AS_STRING(payload);
  const Api* api = &self->library->api;
  if (op == OPEN_RSA || len >= (op == OPEN_TEXT ? RELEASE_FROM_TEXT : RELEASE_FROM_AES)) {
    PyThreadState* unlocked = PyEval_SaveThread();
    status =
        open_call(api, op, handle, data, (size_t)len, flags, out, (size_t)cap, &n, &info, &error);
    PyEval_RestoreThread(unlocked);
  } else {
    status =
        open_call(api, op, handle, data, (size_t)len, flags, out, (size_t)cap, &n, &info, &error);
  }
  leave(self);
  if (status != TALVEX_PEER_OK || n < 1 || n > (size_t)cap) {
    /* A refused opening may have left decrypted bytes in the buffer. */
    wipe(out, (size_t)cap);
    Py_CLEAR(payload);
    if (status == TALVEX_PEER_OK) {
      PyErr_SetString(PyExc_SystemError, "the library reported a payload length out of range");
    } else {
      raise_status(status, &error);
    }
  } else if ((Py_ssize_t)n != cap && _PyBytes_Resize(&payload, (Py_ssize_t)n) < 0) {
    payload = NULL;
  } else if (want_info) {
    result = opened_record(payload, &info);
    Py_CLEAR(payload);
  } else {
    result = payload;
    payload = NULL;
  }
  wipe(&info, sizeof info);
done:
  Py_XDECREF(payload);
  if (view.obj) PyBuffer_Release(&view);
  return result;
}

static PyObject* peer_open_aes(PeerObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return peer_open(self, OPEN_AES, args, nargs, kwnames);
}
static PyObject* peer_open_text(PeerObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  return peer_open(self, OPEN_TEXT, args, nargs, kwnames);
}
static PyObject* peer_open_rsa(PeerObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return peer_open(self, OPEN_RSA, args, nargs, kwnames);
}

enum { SEAL_AES = TALVEX_PEER_AES, SEAL_TEXT = TALVEX_PEER_TEXT, SEAL_RSA = TALVEX_PEER_RSA };

/* version=: exactly the int 1 or 2 (a bool is not a version). */
static int envelope_version(PyObject* value, int* out) {
  if (!value) return 1;
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "version must be an int (1 or 2), not %.100s",
                 Py_TYPE(value)->tp_name);
    return 0;
  }
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred()) return 0;
  if (overflow || (v != 1 && v != 2)) {
    refuse(TALVEX_PEER_INVALID_ARGUMENT, "version must be 1 or 2");
    return 0;
  }
  *out = (int)v;
  return 1;
}

static int seal_call(const Api* api, int kind, const talvex_peer* handle, int version,
                     const uint8_t* in, size_t len, uint8_t* out, size_t cap, size_t* n,
                     talvex_peer_error* error) {
  switch (kind) {
    case SEAL_AES:
      return api->seal_aes(handle, version, in, len, out, cap, n, error);
    case SEAL_TEXT:
      return api->seal_text(handle, version, in, len, (char*)out, cap, n, error);
    default:
      return api->seal_rsa(handle, in, len, out, cap, n, error);
  }
}

static PyObject* peer_seal(PeerObject* self, int kind, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  static const char* const names[] = {"data", "version"};
  const char* fn = kind == SEAL_AES ? "seal_aes" : kind == SEAL_TEXT ? "seal_text" : "seal_rsa";
  PyObject* values[2] = {NULL, NULL};
  int version = 1;
  if (!arguments(fn, args, nargs, kwnames, names, values, kind == SEAL_RSA ? 1 : 2) ||
      !envelope_version(values[1], &version)) {
    return NULL;
  }
  Py_buffer view;
  const char* data;
  Py_ssize_t len;
  if (!input_bytes("data", values[0], 0, &view, &data, &len)) return NULL;
  PyObject* result = NULL;
  talvex_peer* handle = enter(self);
  if (!handle) goto done;
  const Api* api = &self->library->api;
  const size_t size = api->sealed_size(kind, (size_t)len);
  char* out = NULL;
  if (size > (size_t)PY_SSIZE_T_MAX) {
    leave(self);
    PyErr_NoMemory();
    goto done;
  }
  if (size > 0) {
    /* A text envelope is ASCII: the library writes it straight into the str's data. */
    result = kind == SEAL_TEXT ? PyUnicode_New((Py_ssize_t)size, 127)
                               : PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    if (!result) {
      leave(self);
      goto done;
    }
    out = kind == SEAL_TEXT ? (char*)PyUnicode_DATA(result) : PyBytes_AS_STRING(result);
  }
  /* With no size (a payload outside the limits) the library gives its own refusal. */
  talvex_peer_error error;
  error.status = 0;
  error.message[0] = '\0';
  size_t n = 0;
  int status;
  const uint8_t* in = (const uint8_t*)data;
  uint8_t* o = (uint8_t*)out;
  if (kind == SEAL_RSA || len >= (kind == SEAL_TEXT ? RELEASE_FROM_TEXT : RELEASE_FROM_AES)) {
    PyThreadState* unlocked = PyEval_SaveThread();
    status = seal_call(api, kind, handle, version, in, (size_t)len, o, size, &n, &error);
    PyEval_RestoreThread(unlocked);
  } else {
    status = seal_call(api, kind, handle, version, in, (size_t)len, o, size, &n, &error);
  }
  leave(self);
  if (status != TALVEX_PEER_OK) {
    Py_CLEAR(result);
    raise_status(status, &error);
    goto done;
  }
  if (n != size || !result) {
    Py_CLEAR(result);
    PyErr_Format(PyExc_SystemError, "the library sealed %zu bytes, %zu were expected", n, size);
    goto done;
  }
  if (kind == SEAL_TEXT) {
    for (size_t i = 0; i < n; ++i) {
      if ((unsigned char)out[i] >= 0x80) {
        Py_CLEAR(result);
        PyErr_SetString(PyExc_SystemError, "the library sealed a text envelope outside ASCII");
        goto done;
      }
    }
  }
done:
  if (view.obj) PyBuffer_Release(&view);
  return result;
}

static PyObject* peer_seal_aes(PeerObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return peer_seal(self, SEAL_AES, args, nargs, kwnames);
}
static PyObject* peer_seal_text(PeerObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  return peer_seal(self, SEAL_TEXT, args, nargs, kwnames);
}
static PyObject* peer_seal_rsa(PeerObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return peer_seal(self, SEAL_RSA, args, nargs, kwnames);
}

static PyObject* peer_get_fingerprint(PeerObject* self, void* unused) {
  (void)unused;
  if (!enter(self)) return NULL;
  /* The text belongs to the handle: copied while the handle is held. */
  const char* f = self->library->api.fingerprint(self->handle);
  PyObject* result = PyUnicode_DecodeASCII(f, (Py_ssize_t)strlen(f), "strict");
  leave(self);
  return result;
}

static PyObject* peer_get_closed(PeerObject* self, void* unused) {
  (void)unused;
  return PyBool_FromLong(self->closed || !self->handle);
}

#define FAST (METH_FASTCALL | METH_KEYWORDS)

static PyMethodDef peer_methods[] = {
    {"_init", (PyCFunction)peer_init_handle, METH_VARARGS, NULL},
    {"close", (PyCFunction)peer_close, METH_NOARGS,
     "Releases the handle; calls still running on it finish first. Later calls raise "
     "ValueError."},
    {"open_aes", (PyCFunction)(void (*)(void))peer_open_aes, FAST,
     "open_aes(envelope, accept_damaged=False, info=False)\n\n"
     "The payload of an AES envelope of either version (bytes); with info=True an Opened."},
    {"open_text", (PyCFunction)(void (*)(void))peer_open_text, FAST,
     "open_text(text, accept_damaged=False, info=False)\n\n"
     "The payload of a text envelope (str or bytes); with info=True an Opened."},
    {"open_rsa", (PyCFunction)(void (*)(void))peer_open_rsa, FAST,
     "open_rsa(envelope, accept_damaged=False, info=False)\n\n"
     "The payload of an RSA envelope a device sealed; needs seal_key. With info=True an "
     "Opened."},
    {"seal_aes", (PyCFunction)(void (*)(void))peer_seal_aes, FAST,
     "seal_aes(data, version=1)\n\nAn AES envelope (bytes) of version 1 or 2 under a fresh "
     "session key."},
    {"seal_text", (PyCFunction)(void (*)(void))peer_seal_text, FAST,
     "seal_text(data, version=1)\n\nA text envelope (str) of version 1 or 2."},
    {"seal_rsa", (PyCFunction)(void (*)(void))peer_seal_rsa, FAST,
     "seal_rsa(data)\n\nAn RSA envelope (bytes) for devices to open; needs open_key."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef peer_getset[] = {
    {"closed", (getter)peer_get_closed, NULL, "True once close() has been called.", NULL},
    {"fingerprint", (getter)peer_get_fingerprint, NULL,
     "The deployment's fingerprint: 16 hexadecimal digits, as configure and the tool print "
     "them.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject PeerType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "talvex_peer._peer.PeerBase",
    .tp_basicsize = sizeof(PeerObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "The handle under talvex_peer.Peer.",
    .tp_methods = peer_methods,
    .tp_getset = peer_getset,
    .tp_dealloc = (destructor)peer_dealloc,
    .tp_new = PyType_GenericNew,
};

/* ---- the module ---- */

static PyObject* module_setup(PyObject* module, PyObject* args) {
  (void)module;
  PyObject *refused, *opened;
  if (!PyArg_ParseTuple(args, "OO:_setup", &refused, &opened)) return NULL;
  Py_INCREF(refused);
  Py_INCREF(opened);
  Py_XSETREF(refused_type, refused);
  Py_XSETREF(opened_type, opened);
  Py_RETURN_NONE;
}

static PyObject* module_sealed_size(PyObject* module, PyObject* args) {
  (void)module;
  PyObject* lib;
  int kind;
  Py_ssize_t n;
  if (!PyArg_ParseTuple(args, "O!in:sealed_size", &LibraryType, &lib, &kind, &n)) return NULL;
  if (!library_ready((LibraryObject*)lib)) return NULL;
  if (n < 0) return PyLong_FromLong(0);
  return PyLong_FromSize_t(((LibraryObject*)lib)->api.sealed_size(kind, (size_t)n));
}

static PyMethodDef module_methods[] = {
    {"_setup", module_setup, METH_VARARGS, NULL},
    {"sealed_size", module_sealed_size, METH_VARARGS,
     "sealed_size(library, kind, n): the envelope size of n payload bytes, 0 outside the "
     "limits."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_peer",
    "The binding's calls into libtalvex_peer.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__peer(void) {
  if (PyType_Ready(&LibraryType) < 0 || PyType_Ready(&PeerType) < 0) return NULL;
  PyObject* m = PyModule_Create(&module_def);
  if (!m) return NULL;
  Py_INCREF(&LibraryType);
  Py_INCREF(&PeerType);
  if (PyModule_AddObject(m, "Library", (PyObject*)&LibraryType) < 0 ||
      PyModule_AddObject(m, "PeerBase", (PyObject*)&PeerType) < 0 ||
      PyModule_AddIntConstant(m, "RELEASE_FROM_AES", (long)RELEASE_FROM_AES) < 0 ||
      PyModule_AddIntConstant(m, "RELEASE_FROM_TEXT", (long)RELEASE_FROM_TEXT) < 0 ||
      PyModule_AddStringConstant(m, "SONAME", SONAME) < 0) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
