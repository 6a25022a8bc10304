// Which terminals are open in this process. A terminal serves one connection
// at a time: two sessions on it would only take turns, and two on one serial
// port cannot both open it. So a second open Terminal for the same address or
// serial port is refused, naming the first. Terminals are held weakly: one
// dropped while open closes its session when collected and frees its place.
using System;
using System.Collections.Generic;

namespace Pq640
{
    internal static class OpenTerminals
    {
        static readonly Dictionary<string, WeakReference<Terminal>> Open = new Dictionary<string, WeakReference<Terminal>>();

        internal static string TcpKey(string address)
        {
            // Fields are decimal with leading zeros allowed: 127.068.0.1 is 127.68.0.1.
            return "tcp " + string.Join(".", Array.ConvertAll(address.Split('.'), f => int.Parse(f).ToString()));
        }

        internal static string SerialKey(int port) => "serial " + port;

        /// <summary>Marks the terminal of <paramref name="key"/> as opened by
        /// <paramref name="terminal"/>; throws when another Terminal has it open or is
        /// opening it. <see cref="Release"/> gives it back.</summary>
        internal static void Claim(string key, Terminal terminal)
        {
            lock (Open)
            {
                WeakReference<Terminal> entry;
                Terminal holder;
                if (Open.TryGetValue(key, out entry) && entry.TryGetTarget(out holder) && holder != terminal)
                    throw new InvalidOperationException(holder + " is already open in this process: a terminal " +
                                                        "serves one connection at a time; use it, or dispose it " +
                                                        "before opening " + terminal);
                Open[key] = new WeakReference<Terminal>(terminal);
            }
        }

        internal static void Release(string key, Terminal terminal)
        {
            lock (Open)
            {
                WeakReference<Terminal> entry;
                Terminal holder;
                if (Open.TryGetValue(key, out entry) && (!entry.TryGetTarget(out holder) || holder == terminal))
                    Open.Remove(key);
            }
        }
    }
}
