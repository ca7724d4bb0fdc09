// The data module: the shared queries on the main window's local connection. Every list form shows its
// one list query through the query's model, so a reload through any form updates them all.
#pragma once

#include <QObject>

#include "dac/Query.h"
#include "shell/QueryModel.h"

class TDataMdl : public QObject {
  Q_OBJECT
 public:
  explicit TDataMdl(dac::Connection* connection, QObject* parent = nullptr);
  // The models go first: each leaves its query when it is deleted.
  ~TDataMdl() override;

  // Scratch queries.
  dac::Query UQyVx;
  dac::Query UQyVx1;
  // Dashboard counters.
  dac::Query FDGetInFo;
  // List queries.
  dac::Query UniGoods;
  dac::Query UniVendor;
  dac::Query UniCustomer;
  dac::Query UniSubList;
  dac::Query UniIn;
  dac::Query UniOut;
  dac::Query UniStore;
  dac::Query Uniprofit;
  dac::Query UniVendorReport;
  // Their data sources.
  QueryModel* DsGoods;
  QueryModel* DsVendor;
  QueryModel* DsCustomer;
  QueryModel* DsSubList;
  QueryModel* DsIn;
  QueryModel* DsOut;
  QueryModel* DsStore;
  QueryModel* Dsprofit;
  QueryModel* DsVendorReport;
};

extern TDataMdl* DataMdl;
