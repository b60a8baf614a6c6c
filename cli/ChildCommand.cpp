#include "ChildCommand.h"

#include "Errors.h"
#include "plughost/ChildHost.h"
#include "plughost/Plugin.h"

#include <cstdlib>
#include <cstring>

namespace plughost::cli {

namespace {

// Set in the environment of a child host: a plughost started as one hosts
// what it is given itself, never in a child of its own again.
const char *const kChildVariable = "PLUGHOST_CHILD_HOST";

void markChildren() {
#if defined(_WIN32)
  _putenv_s(kChildVariable, "1");
#else
  setenv(kChildVariable, "1", 1);
#endif
}

// The kind every plug-in named is of; Unknown when one is not found (the
// command reports that itself). False with `error` for a mixture.
bool kindOfAll(const std::vector<std::string> &plugins, LibraryKind &kind, std::string &error) {
  kind = LibraryKind::Unknown;
  for (const std::string &plugin : plugins) {
    std::string file;
    try {
      file = findPlugin(plugin);
    } catch (const Error &) {
      kind = LibraryKind::Unknown;
      return true;
    }
    const LibraryKind own = libraryKind(file);
    if (kind != LibraryKind::Unknown && own != kind) {
      error = "'" + plugin + "' is " + libraryKindName(own) + " and another is " +
              libraryKindName(kind) + ": one process hosts one kind; run them apart";
      return false;
    }
    kind = own;
  }
  return true;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

} // namespace

int runInChildHost(const ChildRequest &request, int argc, char **argv, std::FILE *out) {
  LibraryKind kind = LibraryKind::Unknown;
  std::string error;
  if (!kindOfAll(request.plugins, kind, error)) {
    return fail(error);
  }
  const bool foreign = kind != LibraryKind::Unknown && kind != nativeLibraryKind();
  if (!foreign && !request.isolated) {
    return -1;
  }
  if (const char *inChild = std::getenv(kChildVariable); inChild != nullptr && *inChild) {
    if (!foreign) {
      return -1; // --isolated in a child host: this is the child
    }
    return fail("'" + request.plugins.front() + "' is " + libraryKindName(kind) +
                ", which this plughost (a child host already) does not load");
  }
  ChildHost host;
  try {
    host = findChildHost(foreign ? kind : nativeLibraryKind());
  } catch (const Error &e) {
    return fail(foreign ? "'" + request.plugins.front() + "' is " + libraryKindName(kind) +
                              ", which this plughost does not load itself: " + e.what()
                        : std::string(e.what()));
  }
  // The command line as given, less --isolated (before a "--").
  std::vector<std::string> args;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    options = options && std::strcmp(argv[i], "--") != 0;
    if (!options || std::strcmp(argv[i], "--isolated") != 0) {
      args.emplace_back(argv[i]);
    }
  }
  markChildren();
  ChildResult child;
  try {
    child = runChildHost(host, args, request.timeout);
  } catch (const Error &e) {
    return fail(e.what());
  }
  std::fwrite(child.out.data(), 1, child.out.size(), out);
  std::fflush(out);
  const std::string plugin = request.plugins.empty() ? "the plug-in" : request.plugins.front();
  if (child.crashed || child.timedOut) {
    // What the child said before it ended may tell where it was.
    std::fwrite(child.err.data(), 1, child.err.size(), stderr);
    return fail("'" + plugin + "' " +
                (child.crashed
                     ? "crashed (" + child.crash + ")"
                     : "did not finish within " + seconds(request.timeout) + " s and was stopped") +
                " in its child host (" + host.described + ") while running " + request.command +
                "; nothing was written under the output's name");
  }
  std::fwrite(child.err.data(), 1, child.err.size(), stderr);
  return child.status;
}

} // namespace plughost::cli
