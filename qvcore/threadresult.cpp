// threadresult.cpp: storage for the texts that EvalVar and QVFindString return. Each
// thread has its own, so that the progress window's thread and the main thread never
// overwrite each other's result; a result lives until the same thread's next call.
#include <stdlib.h>

#include "library.h"

struct ThreadResults {
  Text eval;
  wchar_t find[16];
  ThreadResults *previous, *next; // every thread's record, so that unloading frees them all
};

static DWORD g_resultsSlot = TLS_OUT_OF_INDEXES;
static CRITICAL_SECTION g_resultsLock; // guards the list only
static ThreadResults *g_allResults;

bool InitThreadResults() {
  g_resultsSlot = TlsAlloc();
  if (g_resultsSlot == TLS_OUT_OF_INDEXES) return false;
  InitializeCriticalSection(&g_resultsLock);
  return true;
}

static ThreadResults *ResultsOfThisThread() {
  ThreadResults *results = (ThreadResults *)TlsGetValue(g_resultsSlot);
  if (results != nullptr) return results;
  results = (ThreadResults *)calloc(1, sizeof(ThreadResults));
  if (results == nullptr) return nullptr;
  TextInit(&results->eval);
  if (!TlsSetValue(g_resultsSlot, results)) {
    free(results);
    return nullptr;
  }
  EnterCriticalSection(&g_resultsLock);
  results->next = g_allResults;
  if (g_allResults != nullptr) g_allResults->previous = results;
  g_allResults = results;
  LeaveCriticalSection(&g_resultsLock);
  return results;
}

static void Unlink(ThreadResults *results) {
  if (results->previous != nullptr) results->previous->next = results->next;
  else g_allResults = results->next;
  if (results->next != nullptr) results->next->previous = results->previous;
}

void FreeThreadResultsOfThisThread() {
  if (g_resultsSlot == TLS_OUT_OF_INDEXES) return;
  ThreadResults *results = (ThreadResults *)TlsGetValue(g_resultsSlot);
  if (results == nullptr) return;
  TlsSetValue(g_resultsSlot, nullptr);
  EnterCriticalSection(&g_resultsLock);
  Unlink(results);
  LeaveCriticalSection(&g_resultsLock);
  TextFree(&results->eval);
  free(results);
}

void FreeAllThreadResults() {
  if (g_resultsSlot == TLS_OUT_OF_INDEXES) return;
  while (g_allResults != nullptr) {
    ThreadResults *results = g_allResults;
    Unlink(results);
    TextFree(&results->eval);
    free(results);
  }
  DeleteCriticalSection(&g_resultsLock);
  TlsFree(g_resultsSlot);
  g_resultsSlot = TLS_OUT_OF_INDEXES;
}

const wchar_t *KeepEvalResult(Text *text) {
  ThreadResults *results = ResultsOfThisThread();
  if (results == nullptr) {
    TextFree(text);
    return L"";
  }
  // The previous result is released only now: the caller may have passed it as the text.
  TextFree(&results->eval);
  results->eval = *text;
  TextInit(text);
  return TextString(&results->eval);
}

const wchar_t *KeepFindResult(const wchar_t *string) {
  ThreadResults *results = ResultsOfThisThread();
  if (results == nullptr) return L"0";
  int i = 0;
  for (; string[i] != 0 && i < 15; i++) results->find[i] = string[i];
  results->find[i] = 0;
  return results->find;
}
