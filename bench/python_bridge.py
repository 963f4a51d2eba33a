#!/usr/bin/env python3
"""A serial-to-web bridge as people write it: one pyserial readline() thread per port,
a websockets server broadcasting each line as JSON, and paho-mqtt publishing it.

The benchmarks run it beside the hub on the same ports.

Usage: python_bridge.py --listen PORT [--mqtt PORT] NAME=DEVICE ...
Prints "ready" once it serves.
"""
import argparse
import asyncio
import datetime
import json
import threading

import paho.mqtt.client as mqtt
import serial
import websockets

clients = set()


def read_port(name, device, loop, broker):
    port = serial.Serial(device, 9600, timeout=None)
    while True:
        line = port.readline()
        if not line:
            continue
        message = json.dumps({
            "scale": name,
            "time": datetime.datetime.now(datetime.timezone.utc).isoformat(),
            "raw": line.decode("ascii", "replace").strip(),
        })
        loop.call_soon_threadsafe(websockets.broadcast, clients, message)
        if broker:
            broker.publish(f"bridge/{name}/reading", message)


async def stream(websocket, _path):
    clients.add(websocket)
    try:
        await websocket.wait_closed()
    finally:
        clients.discard(websocket)


async def serve(args):
    loop = asyncio.get_running_loop()
    broker = None
    if args.mqtt:
        broker = mqtt.Client()
        broker.connect("127.0.0.1", args.mqtt)
        broker.loop_start()
    for scale in args.scales:
        name, device = scale.split("=", 1)
        threading.Thread(target=read_port, args=(name, device, loop, broker), daemon=True).start()
    async with websockets.serve(stream, "127.0.0.1", args.listen):
        print("ready", flush=True)
        await asyncio.Future()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--mqtt", type=int)
    parser.add_argument("scales", nargs="+")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
