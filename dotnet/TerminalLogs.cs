// The IO log and the administrator log: counts, bounded reads, adds and
// deletes by query. A read counts first and then reads with the capacity that
// count gives (see BoundedRead), under the terminal's lock.
using System;
using System.Collections.Generic;
using System.Linq;
using Pq640.Interop;

namespace Pq640
{
    public sealed partial class Terminal
    {
        /// <summary>Selector of UsersIoRecords that takes any in/out state.</summary>
        public const byte AnyInOutState = 0xFF;

        static PQ640_RecordQuery NativeQuery(Query query) => (query ?? Query.All()).ToNative();

        static PQ640_RecordQuery RequiredQuery(Query query)
        {
            if (query == null) throw new ArgumentNullException(nameof(query), "Query.All() deletes every record");
            return query.ToNative();
        }

        uint Counted(string operation, CountCall call)
        {
            uint count = 0;
            Call(operation, s => call(s, ref count));
            return count;
        }

        delegate int CountCall(IntPtr session, ref uint count);

        /// <summary>A Bounded read on a session: the session, then BoundedCall's arguments.</summary>
        delegate int SessionBoundedCall(IntPtr session, uint capacity, ref uint count, byte[] buffer,
                                        PQ640_ProgressCallback callback);

        // ---- IO log ---------------------------------------------------------------

        /// <summary>The number of IO records the query selects (default: all).</summary>
        public uint IoRecordCount(Query query = null)
        {
            var native = NativeQuery(query);
            return Counted("GetIORecordNum", (IntPtr s, ref uint count) =>
                NativeMethods.PQ640_SessionGetIORecordNum(s, ref native, ref count));
        }

        /// <summary>The IO records the query selects (default: all), in the terminal's order.
        /// ProtocolException when a time stamp is no real date.</summary>
        public IReadOnlyList<IoRecord> IoRecords(Query query = null, IProgress<Progress> progress = null)
        {
            var native = NativeQuery(query);
            return ReadLog<PQ640_IORecord, IoRecord>("GetIORecord", () => IoRecordCount(query), progress,
                (IntPtr s, uint capacity, ref uint count, byte[] buffer, PQ640_ProgressCallback callback) =>
                    NativeMethods.PQ640_SessionGetIORecordBounded(s, ref native, capacity, ref count, buffer, callback),
                IoRecord.FromNative);
        }

        /// <summary>Adds one IO record.</summary>
        public void AddIoRecord(IoRecord record)
        {
            if (record == null) throw new ArgumentNullException(nameof(record));
            var native = record.ToNative();
            Call("AddIORecord", s => NativeMethods.PQ640_SessionAddIORecord(s, ref native));
        }

        /// <summary>Deletes the IO records the query selects (Query.All() for every one).</summary>
        public void DeleteIoRecords(Query query)
        {
            var native = RequiredQuery(query);
            Call("DeleteIORecord", s => NativeMethods.PQ640_SessionDeleteIORecord(s, ref native));
        }

        /// <summary>The number of IO records <see cref="UsersIoRecords"/> would read.</summary>
        public uint UsersIoRecordCount(IEnumerable<uint> ids, DateTime from, DateTime to, byte selector = AnyInOutState)
        {
            var list = UserIds(ids);
            var start = ClockValue.ToNative(from, nameof(from));
            var end = ClockValue.ToNative(to, nameof(to));
            return Counted("GetUsersIORecordNum", (IntPtr s, ref uint count) =>
                NativeMethods.PQ640_SessionGetUsersIORecordNum(s, (uint)list.Length, list, selector, ref start, ref end,
                                                               ref count));
        }

        /// <summary>The IO records of 1..1000 users from <paramref name="from"/> to
        /// <paramref name="to"/>. The terminal filters by <paramref name="selector"/>; in the
        /// simulator's layout 0xFF takes any in/out state and another value only that state.</summary>
        public IReadOnlyList<IoRecord> UsersIoRecords(IEnumerable<uint> ids, DateTime from, DateTime to,
                                                      byte selector = AnyInOutState, IProgress<Progress> progress = null)
        {
            var list = UserIds(ids);
            var start = ClockValue.ToNative(from, nameof(from));
            var end = ClockValue.ToNative(to, nameof(to));
            return ReadLog<PQ640_IORecord, IoRecord>("GetUsersIORecord", () => UsersIoRecordCount(list, from, to, selector),
                progress, (IntPtr s, uint capacity, ref uint count, byte[] buffer, PQ640_ProgressCallback callback) =>
                    NativeMethods.PQ640_SessionGetUsersIORecordBounded(s, (uint)list.Length, list, selector, ref start,
                                                                       ref end, capacity, ref count, buffer, callback),
                IoRecord.FromNative);
        }

        static uint[] UserIds(IEnumerable<uint> ids)
        {
            if (ids == null) throw new ArgumentNullException(nameof(ids));
            var list = ids.ToArray();
            if (list.Length < 1 || list.Length > NativeMethods.MaxBatch)
                throw new ArgumentOutOfRangeException(nameof(ids), list.Length, "give 1..1000 user IDs");
            return list;
        }

        // ---- Administrator log ----------------------------------------------------

        /// <summary>The number of administrator log records the query selects (default: all).</summary>
        public uint AdminRecordCount(Query query = null)
        {
            var native = NativeQuery(query);
            return Counted("GetAdminRecordNum", (IntPtr s, ref uint count) =>
                NativeMethods.PQ640_SessionGetAdminRecordNum(s, ref native, ref count));
        }

        /// <summary>The administrator log records the query selects (default: all).</summary>
        public IReadOnlyList<AdminRecord> AdminRecords(Query query = null, IProgress<Progress> progress = null)
        {
            var native = NativeQuery(query);
            return ReadLog<PQ640_AdminRecord, AdminRecord>("GetAdminRecord", () => AdminRecordCount(query), progress,
                (IntPtr s, uint capacity, ref uint count, byte[] buffer, PQ640_ProgressCallback callback) =>
                    NativeMethods.PQ640_SessionGetAdminRecordBounded(s, ref native, capacity, ref count, buffer, callback),
                AdminRecord.FromNative);
        }

        /// <summary>Adds one administrator log record.</summary>
        public void AddAdminRecord(AdminRecord record)
        {
            if (record == null) throw new ArgumentNullException(nameof(record));
            var native = record.ToNative();
            Call("AddAdminRecord", s => NativeMethods.PQ640_SessionAddAdminRecord(s, ref native));
        }

        /// <summary>Deletes the administrator log records the query selects.</summary>
        public void DeleteAdminRecords(Query query)
        {
            var native = RequiredQuery(query);
            Call("DeleteAdminRecord", s => NativeMethods.PQ640_SessionDeleteAdminRecord(s, ref native));
        }

        /// <summary>Counts, then reads with a capacity from the count, under the terminal's lock.</summary>
        IReadOnlyList<TOut> ReadLog<TNative, TOut>(string operation, Func<uint> count, IProgress<Progress> progress,
                                                   SessionBoundedCall read, Func<TNative, TOut> convert)
            where TNative : struct
        {
            lock (sync)
            {
                var counted = count();
                var filled = WithSession(operation, s => BoundedRead.Read(operation, counted, ReadLimits.MaxLogRecords,
                    Slots.SizeOf<TNative>(),
                    (uint capacity, ref uint n, byte[] buffer, PQ640_ProgressCallback callback) =>
                        read(s, capacity, ref n, buffer, callback), progress));
                return BoundedRead.Convert(filled, convert);
            }
        }
    }
}
