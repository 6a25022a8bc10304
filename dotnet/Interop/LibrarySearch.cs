// What a host is told when the native library cannot be loaded: the file the
// runtime looked for and the places it searched, in its order, instead of
// the runtime's bare "pq640" not found.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace Pq640.Interop
{
    internal static class LibrarySearch
    {
        static bool Windows => Path.DirectorySeparatorChar == '\\';
        static bool MacOs => !Windows && Directory.Exists("/System/Library/Frameworks");

        /// <summary>The file name the runtime loads for "pq640" on this platform.</summary>
        internal static string FileName => Windows ? "pq640.dll" : MacOs ? "libpq640.dylib" : "libpq640.so";

        /// <summary>Where the runtime looks for it, in order.</summary>
        internal static IEnumerable<string> Places()
        {
            var binding = Path.GetDirectoryName(typeof(LibrarySearch).Assembly.Location);
            var program = AppDomain.CurrentDomain.BaseDirectory.TrimEnd(Path.DirectorySeparatorChar);
            var places = new List<string> { program };
            if (!string.IsNullOrEmpty(binding) && binding != program) places.Add(binding);
            if (Windows)
            {
                places.Add(Environment.SystemDirectory);
                places.Add(Environment.GetEnvironmentVariable("SystemRoot") ?? @"C:\Windows");
                places.Add(Directory.GetCurrentDirectory());
                places.Add(List("PATH"));
            }
            else
            {
                var variable = MacOs ? "DYLD_LIBRARY_PATH" : "LD_LIBRARY_PATH";
                places.Add(List(variable));
                places.Add(MacOs ? "/usr/local/lib, /usr/lib"
                                 : "the loader's cache (/etc/ld.so.cache), /lib, /usr/lib");
            }
            return places.Distinct();
        }

        static string List(string variable)
        {
            var value = Environment.GetEnvironmentVariable(variable);
            return string.IsNullOrEmpty(value) ? variable + " (not set)"
                                               : variable + " (" + string.Join(", ", value.Split(Path.PathSeparator)) + ")";
        }

        /// <summary>The runtime's failure, told with the file and the places searched.</summary>
        internal static DllNotFoundException NotFound(DllNotFoundException cause)
        {
            return new DllNotFoundException(
                "the pq640 native library " + FileName + " could not be loaded; looked in " +
                string.Join("; ", Places()) + ". Put " + FileName + " beside the program" +
                (Windows ? " (the x86 build for a 32-bit process, x64 for a 64-bit one)" : " or on " +
                 (MacOs ? "DYLD_LIBRARY_PATH" : "LD_LIBRARY_PATH, or install it with ldconfig")) + ".", cause);
        }

        /// <summary>A library that lacks an export this binding calls: an older build.</summary>
        internal static EntryPointNotFoundException Outdated(EntryPointNotFoundException cause)
        {
            return new EntryPointNotFoundException(
                "the pq640 native library that was loaded lacks an export this binding calls (" + cause.Message +
                "): it is older than the binding; use the library built with it", cause);
        }
    }
}
