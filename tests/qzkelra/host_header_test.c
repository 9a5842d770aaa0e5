/* qzkelra_host.h against the record contract and the real library: built
 * twice, as C and as C++ (host_header_test.cpp), with -pedantic -Werror.
 *
 * QZKELRA_LIBRARY is the built adaptor, QZKELRA_NOT_ADAPTOR a shared library
 * that lacks its exports, QZKELRA_DEFAULT_NAME the adaptor's file name as the
 * build gives it (its SONAME, or the DLL's name), QZKELRA_BUILD_VERSION the
 * project's version, QZKELRA_EXPORTS_FILE the library's list of exports
 * (src/qzkelra/exports.txt). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzkelra/qzkelra_host.h"
#include "qzkelu/qzkelu_sim.h"

#ifndef __cplusplus
/* Each row's function-pointer type is exactly the type of its export. */
#define QZKELRA_SAME_TYPE(member, name, type) \
  _Static_assert(_Generic(&name, type : 1, default : 0), #type " matches " #name);
QZKELRA_EXPORT_LIST(QZKELRA_SAME_TYPE)
#undef QZKELRA_SAME_TYPE
#endif

#if !(QZKELRA_EXPORT_COUNT > 0)
#error "QZKELRA_EXPORT_COUNT must be a positive constant that #if can read"
#endif

static int failures = 0;

#define CHECK(condition)                                                     \
  do {                                                                       \
    if (!(condition)) {                                                      \
      ++failures;                                                            \
      fprintf(stderr, "%s:%d: CHECK(%s)\n", __FILE__, __LINE__, #condition); \
    }                                                                        \
  } while (0)

/* The text-buffer layout: text, NUL, zero bytes, sentinel last. */
static int hasLayout(const qzStatus* s) {
  size_t n;
  size_t i;
  if (s->text == NULL || s->capacity < 4) return 0;
  n = strlen(s->text);
  if (n + 2 > s->capacity) return 0;
  for (i = n; i + 1 < s->capacity; ++i) {
    if (s->text[i] != 0) return 0;
  }
  return (unsigned char)s->text[s->capacity - 1] == 0x4A;
}

static void statusRecordFollowsTheContract(void) {
  qzStatus s;
  char* before;
  uint32_t capacityBefore;
  static const uint32_t kFirstSizes[] = {1, 3, 4, 5, 100, 4096};
  size_t i;

  qzkelraHost_statusInit(&s);
  CHECK(s.code == 0 && s.capacity == 0 && s.text == NULL);
  CHECK(s.reallocate == qzkelraHost_statusReallocate);

  /* A first buffer of any size holds "{}" in the layout, never too small. */
  for (i = 0; i < sizeof kFirstSizes / sizeof kFirstSizes[0]; ++i) {
    qzkelraHost_statusInit(&s);
    CHECK(s.reallocate(&s, kFirstSizes[i]) == 1);
    CHECK(s.capacity >= kFirstSizes[i] && s.capacity >= 4);
    CHECK(s.text != NULL && strcmp(s.text, "{}") == 0);
    CHECK(hasLayout(&s));
    qzkelraHost_statusFree(&s);
  }

  /* Growing keeps the text; asking for less or the same changes nothing. */
  qzkelraHost_statusInit(&s);
  CHECK(s.reallocate(&s, 16) == 1);
  strcpy(s.text, "{\"a\":12345}");
  before = s.text;
  capacityBefore = s.capacity;
  CHECK(s.reallocate(&s, 8) == 1);
  CHECK(s.reallocate(&s, capacityBefore) == 1);
  CHECK(s.text == before && s.capacity == capacityBefore);
  CHECK(s.reallocate(&s, 1000) == 1);
  CHECK(s.capacity >= 1000 && strcmp(s.text, "{\"a\":12345}") == 0 && hasLayout(&s));

  /* A refusal leaves the record as it was. */
  before = s.text;
  capacityBefore = s.capacity;
  CHECK(s.reallocate(&s, 0x80000000u) == 0);
  CHECK(s.reallocate(&s, 0xFFFFFFFFu) == 0);
  CHECK(s.text == before && s.capacity == capacityBefore && hasLayout(&s));
  CHECK(strcmp(s.text, "{\"a\":12345}") == 0);

  /* 0 gives the buffer back, also when there is none. */
  CHECK(s.reallocate(&s, 0) == 1);
  CHECK(s.capacity == 0 && s.text == NULL);
  CHECK(s.reallocate(&s, 0) == 1);

  /* statusFree resets the code and may be called twice. */
  s.code = -50003;
  CHECK(s.reallocate(&s, 64) == 1);
  qzkelraHost_statusFree(&s);
  CHECK(s.code == 0 && s.capacity == 0 && s.text == NULL);
  CHECK(s.reallocate == qzkelraHost_statusReallocate);
  qzkelraHost_statusFree(&s);
  CHECK(qzkelraHost_statusReallocate(NULL, 4) == 0);
}

static void textReallocatorKeepsTheText(void) {
  char* text = (char*)qzkelraHost_textReallocate(NULL, 6);
  CHECK(text != NULL);
  if (text == NULL) return;
  memcpy(text, "hello", 6);
  text = (char*)qzkelraHost_textReallocate(text, 1 << 16);
  CHECK(text != NULL && strcmp(text, "hello") == 0);
  free(text);
  /* A zero size is a buffer all the same: null only ever means refusal. */
  text = (char*)qzkelraHost_textReallocate(NULL, 0);
  CHECK(text != NULL);
  free(text);
}

/* As C: a name for a code, the fixed text for any other value, never null
 * (CodeNames_test.cpp walks every code macro of the header). */
static void codeNamesAreNeverNull(void) {
  static const int32_t kUnknown[] = {1, -2, -50001, -50021, -52009, -54011, -54100, INT32_MIN};
  size_t i;
  CHECK(strcmp(qzkelraHost_codeName(-50020), "QZKELRA_ERROR_UNKNOWN_TICKET") == 0);
  CHECK(strcmp(qzkelraHost_codeName(QZKELRA_ERROR_THREAD_NOT_STARTED),
               "QZKELRA_ERROR_THREAD_START_52010") == 0);
  for (i = 0; i < sizeof kUnknown / sizeof kUnknown[0]; ++i) {
    const char* name = qzkelraHost_codeName(kUnknown[i]);
    CHECK(name != NULL && strcmp(name, "unknown code") == 0);
  }
}

/* Every member of a filled table is set; of a cleared one, none. */
static int countMembers(const qzkelraApi* api) {
  int n = 0;
#define QZKELRA_COUNT_SET(member, name, type) n += api->member != NULL;
  QZKELRA_EXPORT_LIST(QZKELRA_COUNT_SET)
#undef QZKELRA_COUNT_SET
  return n;
}

/* The rows of QZKELRA_EXPORT_LIST in their order, with the place of each
 * one's member in the table. */
static const struct {
  const char* member;
  const char* name;
  size_t offset;
} kRows[] = {
#define QZKELRA_ROW(member, name, type) {#member, #name, offsetof(qzkelraApi, member)},
    QZKELRA_EXPORT_LIST(QZKELRA_ROW)
#undef QZKELRA_ROW
};
static const size_t kRowCount = sizeof kRows / sizeof kRows[0];

/* The table is the loader's handle and then the rows' members, in the
 * list's order, each named after its export without the prefix. */
static void tableFollowsTheList(void) {
  static const char kPrefix[] = "qzvesk_ra_qzkelra_";
  const size_t prefixLength = sizeof kPrefix - 1;
  size_t i;
  CHECK(kRowCount == QZKELRA_EXPORT_COUNT);
  CHECK(sizeof(qzkelraApi) == (QZKELRA_EXPORT_COUNT + 1) * sizeof(void*));
  CHECK(offsetof(qzkelraApi, library) == 0);
  for (i = 0; i < kRowCount; ++i) {
    const char* name = kRows[i].name;
    if (strncmp(name, kPrefix, prefixLength) != 0 ||
        strcmp(name + prefixLength, kRows[i].member) != 0) {
      ++failures;
      fprintf(stderr, "row %u: member %s is not export %s without its prefix\n", (unsigned)i,
              kRows[i].member, name);
    }
    if (kRows[i].offset != (i + 1) * sizeof(void*)) {
      ++failures;
      fprintf(stderr, "row %u: member %s at offset %u\n", (unsigned)i, kRows[i].member,
              (unsigned)kRows[i].offset);
    }
  }
}

/* QZKELRA_EXPORT_LIST names the C exports of QZKELRA_EXPORTS_FILE (the list
 * that qzkelra_exports_test checks against the built library), each once:
 * an export added to the library but not to the list, or the reverse, fails
 * here. The file's C++ names (_Z...) are not looked up by a plain name and
 * stay out of the list. */
static void listIsTheLibrarysExports(void) {
  FILE* file = fopen(QZKELRA_EXPORTS_FILE, "r");
  char line[512];
  int seen[QZKELRA_EXPORT_COUNT];
  size_t i;
  memset(seen, 0, sizeof seen);
  CHECK(file != NULL);
  if (file == NULL) return;
  while (fgets(line, sizeof line, file) != NULL) {
    char* name = line + strspn(line, " \t");
    name[strcspn(name, " \t\r\n")] = '\0';
    if (name[0] == '\0' || name[0] == '#' || strncmp(name, "_Z", 2) == 0) continue;
    for (i = 0; i < kRowCount && strcmp(kRows[i].name, name) != 0; ++i) {
    }
    if (i == kRowCount) {
      ++failures;
      fprintf(stderr, "%s lists %s, QZKELRA_EXPORT_LIST does not\n", QZKELRA_EXPORTS_FILE, name);
    } else {
      ++seen[i];
    }
  }
  fclose(file);
  for (i = 0; i < kRowCount; ++i) {
    if (seen[i] != 1) {
      ++failures;
      fprintf(stderr, "QZKELRA_EXPORT_LIST has %s, %s lists it %d times\n", kRows[i].name,
              QZKELRA_EXPORTS_FILE, seen[i]);
    }
  }
}

static int contains(const char* text, const char* part) { return strstr(text, part) != NULL; }

static void loaderFillsTheTableAndNamesFailures(void) {
  qzkelraApi api;
  char error[512];
  char shortError[12];
  int result;

  CHECK(strcmp(QZKELRA_HOST_DEFAULT_LIBRARY, QZKELRA_DEFAULT_NAME) == 0);
  CHECK(strcmp(QZKELRA_VERSION_STRING, QZKELRA_BUILD_VERSION) == 0);
  CHECK(QZKELRA_VERSION_NUMBER == 140200);

  /* By its default name (found through the library path the test sets). */
  CHECK(qzkelraHost_load(&api, NULL, error, sizeof error) == QZKELRA_HOST_LOADED);
  CHECK(strcmp(error, "") == 0);
  CHECK(api.library != NULL && countMembers(&api) == QZKELRA_EXPORT_COUNT);
  qzkelraHost_unload(&api);
  CHECK(api.library == NULL && countMembers(&api) == 0);
  qzkelraHost_unload(&api);

  /* A file that is not there: the loader's own text after the path. */
  result = qzkelraHost_load(&api, "no/such/dir/libqzkelra-none.so", error, sizeof error);
  CHECK(result == QZKELRA_HOST_CANNOT_OPEN);
  CHECK(api.library == NULL && countMembers(&api) == 0);
  CHECK(contains(error, "cannot load no/such/dir/libqzkelra-none.so: "));
  CHECK(strlen(error) > strlen("cannot load no/such/dir/libqzkelra-none.so: "));
  fprintf(stderr, "loader text: %s\n", error);

  /* A library without the exports: the first missing one by name. */
  result = qzkelraHost_load(&api, QZKELRA_NOT_ADAPTOR, error, sizeof error);
  CHECK(result == QZKELRA_HOST_MISSING_EXPORT);
  CHECK(api.library == NULL && countMembers(&api) == 0);
  CHECK(contains(error, ": missing export qzvesk_ra_qzkelra_createSession"));

  /* The text is cut to the buffer and terminated; no buffer is fine. */
  memset(shortError, 'x', sizeof shortError);
  result = qzkelraHost_load(&api, "no/such/file", shortError, sizeof shortError);
  CHECK(result == QZKELRA_HOST_CANNOT_OPEN);
  CHECK(strcmp(shortError, "cannot load") == 0);
  CHECK(qzkelraHost_load(&api, "no/such/file", NULL, 0) == QZKELRA_HOST_CANNOT_OPEN);
  CHECK(qzkelraHost_load(NULL, NULL, error, sizeof error) == QZKELRA_HOST_BAD_ARGUMENT);
  CHECK(strlen(error) > 0);
}

/* The helpers with the library itself: its details land in a record of this
 * reallocator, its answers in texts of the text reallocator. */
static void libraryWritesThroughTheHelpers(void) {
  qzkelraApi api;
  char error[512];
  qzStatus status;
  qzkelraSession* session;
  char* text = NULL;

  qzkelu_sim_reset(); /* the embedded default system */

  CHECK(qzkelraHost_load(&api, QZKELRA_LIBRARY, error, sizeof error) == QZKELRA_HOST_LOADED);
  if (api.library == NULL) {
    fprintf(stderr, "%s\n", error);
    return;
  }
  CHECK(api.getAPIVersion() == QZKELRA_API_VERSION);

  /* A failure: code and a details object in the record's layout. */
  qzkelraHost_statusInit(&status);
  CHECK(api.getAllTerminals(NULL, &status) == NULL);
  CHECK(status.code == QZKELRA_ERROR_NOT_FOUND);
  CHECK(hasLayout(&status) && status.text[0] == '{');
  CHECK(contains(status.text, "\"component\":\"qzkelra\""));
  qzkelraHost_statusFree(&status);

  session = api.createSession("PXIChassis1", qzkelraHost_textReallocate, &status);
  CHECK(session != NULL && status.code == 0);
  api.getHandledConstraints(session, &text, &status);
  CHECK(status.code == 0 && text != NULL && strcmp(text, "[\"qzkelUseIDevice\"]") == 0);
  api.destroySession(session);
  free(text);
  qzkelraHost_statusFree(&status);
  qzkelraHost_unload(&api);
}

int main(void) {
  statusRecordFollowsTheContract();
  textReallocatorKeepsTheText();
  codeNamesAreNeverNull();
  tableFollowsTheList();
  listIsTheLibrarysExports();
  loaderFillsTheTableAndNamesFailures();
  libraryWritesThroughTheHelpers();
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
